// What both windows give the pack command: the options their boxes hold, and
// the sources that changed while they were packed, for the result box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack_command.h"
#include "ui.h"

namespace harvelin {

// The pack tab's options, and the run on the window's run thread.
class WindowPack : public PackFace {
  public:
    using RunOff = std::function<void(const std::function<void()>&)>;
    WindowPack(bool cipher, std::string password, bool times, RunOff run);
    bool Options(const PackList& list, int32_t& optionFlags, std::string& password) override;
    void Run(const std::function<void()>& write) override { m_run(write); }

  private:
    bool m_cipher;
    std::string m_password;
    bool m_times;
    RunOff m_run;
};

// Told on the run's thread; read once the run has ended.
class ChangedSources : public PackReport {
  public:
    void Changed(size_t entry, const std::string& path) override;
    // The result box: the design's success, then the files by name, at most
    // kMostNamed of them.
    std::string Text() const;

    static constexpr size_t kMostNamed = 10;
    size_t count = 0;
    std::vector<std::string> paths;
};

}  // namespace harvelin
