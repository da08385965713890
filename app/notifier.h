// The desktop's notifications (org.freedesktop.Notifications on the session
// bus), through which a long run tells its result when the window is away.
#pragma once

#include <string>

namespace harvelin {

class RunNotifier {
  public:
    virtual ~RunNotifier() = default;
    // Shows `text` under the program's title; never waits for the desktop.
    virtual void Notify(const std::string& text) = 0;
};

// Calls Notify on the session bus; with no bus or no notification service
// nothing is shown and nothing fails.
class DesktopNotifier : public RunNotifier {
  public:
    void Notify(const std::string& text) override;
};

}  // namespace harvelin
