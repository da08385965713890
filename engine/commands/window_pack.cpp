/*
 * Turns the window's choices into option bits and a password for the pack command, and builds the
 * result text naming sources that changed meanwhile.
 */
#include "window_pack.h"

#include <utility>

#include "messages.h"
#include "options.h"

namespace harvelin {

WindowPack::WindowPack(bool cipher, std::string password, bool times, RunOff run)
    : m_cipher(cipher), m_password(std::move(password)), m_times(times), m_run(std::move(run)) {}

bool WindowPack::Options(const PackList&, int32_t& optionFlags, std::string& password) {
    if (m_cipher) {
        // The bits are added, not or-ed, so the word must arrive without them; RunPackCommand
        // passes 0.
        optionFlags += OptionCipher;
        password = m_password;
    }
    if (m_times)
        optionFlags += OptionTimes;
    return true;
}

void ChangedSources::Changed(size_t, const std::string& path) {
    ++count;
    if (paths.size() < kMostNamed)
        paths.push_back(path);
}

std::string ChangedSources::Text() const {
    std::string text =
        std::string(messages::kPackSucceeded) + "\r\n" + messages::kChangedWhilePacked;
    for (const std::string& path : paths)
        text += "\r\n" + path;
    // `count` goes on past the ten paths kept: after 12 changes ten are listed and this line says
    // 2.
    if (count > paths.size())
        text += "\r\nほか " + std::to_string(count - paths.size()) + " 件";
    return text;
}

}  // namespace harvelin
