/*
 * Watches the X11 events that Qt passes to native filters and calls back when a close message for
 * one window arrives while some other window is the active modal one. The constructor looks up the
 * two atoms that mark such a message and installs the filter only if it gets both; the destructor
 * takes the filter out again. Built without xcb, the class installs nothing and its filter lets
 * every event through.
 */
#include "close_requests.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <utility>

// The X11 side only where both libxcb and Qt's X11 windows are there.
#if defined(HARVELIN_HAVE_XCB) && QT_CONFIG(xcb)
#define HARVELIN_WATCH_XCB 1
#include <xcb/xcb.h>
#else
#define HARVELIN_WATCH_XCB 0
#endif

namespace harvelin {

#if HARVELIN_WATCH_XCB
namespace {

uint32_t Atom(xcb_connection_t* connection, const char* name) {
    // Zero for only_if_exists has the server create the atom if it is missing. Fetching the reply
    // waits for the server.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const uint32_t atom = reply != nullptr ? reply->atom : 0;
    // xcb allocates the reply with malloc and leaves it to the caller to free; free takes null
    // too.
    std::free(reply);
    return atom;
}

}  // namespace
#endif

BlockedCloseWatch::BlockedCloseWatch(QWidget& window, std::function<void()> requested)
    : m_window(window), m_requested(std::move(requested)) {
#if HARVELIN_WATCH_XCB
    auto* x11 =
        qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    m_protocols = Atom(x11->connection(), "WM_PROTOCOLS");
    m_deleteWindow = Atom(x11->connection(), "WM_DELETE_WINDOW");
    // Zero is no atom, so without both there is nothing to compare a message with.
    if (m_protocols == 0 || m_deleteWindow == 0)
        return;
    qApp->installNativeEventFilter(this);
    m_installed = true;
#endif
}

BlockedCloseWatch::~BlockedCloseWatch() {
    // qApp is null once the application object is gone.
    if (m_installed && qApp != nullptr)
        qApp->removeNativeEventFilter(this);
}

bool BlockedCloseWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#if HARVELIN_WATCH_XCB
    if (eventType != "xcb_generic_event_t" || message == nullptr)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client: 0xA1 masked gives 0x21, a client message.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // data32 holds the message only in format 32. internalWinId, unlike winId, does not create a
    // native window; it is 0 until there is one.
    if (client->format != 32 || client->type != m_protocols ||
        client->data.data32[0] != m_deleteWindow || m_window.internalWinId() == 0 ||
        client->window != static_cast<xcb_window_t>(m_window.internalWinId()))
        return false;
    // Unblocked, the window's own close event follows.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != &m_window && m_requested)
        m_requested();
#else
    (void)eventType;
    (void)message;
#endif
    // False leaves the message to Qt's own handling, whether or not the callback ran.
    return false;
}

}  // namespace harvelin
