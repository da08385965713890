// The order Windows lists a folder in on NTFS, which Linux file systems do not
// keep (readdir gives hash order): names compared by their UTF-16 code units
// after simple uppercase mapping, then, for names equal so (a.txt beside
// A.TXT, which NTFS cannot hold together), by their bytes.
#pragma once

#include <string>

namespace harvelin::platform {

bool NameOrderBefore(const std::string& a, const std::string& b);
// The UTF-16 code units that order compares first. A byte that is not part of
// well-formed UTF-8 stands for itself as 0xDC00 + the byte.
std::u16string NameOrderKey(const std::string& name);
// As NameOrderKey, into `key`, whose storage is reused.
void NameOrderKey(const std::string& name, std::u16string& key);

}  // namespace harvelin::platform
