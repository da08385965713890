// Whether a run waits for the disk before it names what it made.
#pragma once

namespace harvelin {

// With On, a pack or a restore names each file it makes (and the archive)
// only once its data is on the disk, so that after a power cut every file
// stands under its name whole or not at all. With Off, the system writes
// names and data to the disk in its own time and order, and a power cut soon
// after a run can leave files under their names with none of their data.
enum class Durability { Off, On };
constexpr Durability kDefaultDurability = Durability::On;

}  // namespace harvelin
