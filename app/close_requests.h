// The window manager's close requests for a window while a modal dialog
// blocks it. Qt drops those (a blocked window takes no close event), so they
// are caught as they come in from the X server: WM_DELETE_WINDOW messages.
#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

class QWidget;

namespace harvelin {

class BlockedCloseWatch : public QAbstractNativeEventFilter {
  public:
    // Calls `requested` for each close request the window manager makes of
    // `window` while a modal dialog is open; Qt goes on as it would.
    BlockedCloseWatch(QWidget& window, std::function<void()> requested);
    ~BlockedCloseWatch() override;
    // False where the windows are not X11's, where nothing needs catching
    // or nothing can be.
    bool watching() const { return m_installed; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    QWidget& m_window;
    std::function<void()> m_requested;
    uint32_t m_protocols = 0;
    uint32_t m_deleteWindow = 0;
    bool m_installed = false;
};

}  // namespace harvelin
