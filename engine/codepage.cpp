#include "codepage.h"

#include <iconv.h>

#include <cerrno>

namespace harvelin {

namespace {

// "CP932" is Microsoft's code page 932: byte 0x5C is the backslash. The
// "SHIFT_JIS" and "SJIS" converters read it as the yen sign, which would turn
// every stored path separator into a letter.
constexpr const char* kCodePage = "CP932";

// Opening a converter costs far more than converting one name, and the command
// line converts a hundred thousand names in a row: keep one pair per thread.
class Converters {
  public:
    Converters()
        : m_toAnsi(iconv_open(kCodePage, "UTF-8")), m_fromAnsi(iconv_open("UTF-8", kCodePage)) {}
    ~Converters() {
        if (m_toAnsi != Invalid())
            iconv_close(m_toAnsi);
        if (m_fromAnsi != Invalid())
            iconv_close(m_fromAnsi);
    }
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;

    iconv_t toAnsi() const { return m_toAnsi; }
    iconv_t fromAnsi() const { return m_fromAnsi; }

    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }

  private:
    iconv_t m_toAnsi;
    iconv_t m_fromAnsi;
};

Converters& ThreadConverters() {
    thread_local Converters converters;
    return converters;
}

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// Converts the whole input or fails: no substitution, no skipping, and an
// input that ends inside a character is a failure too.
bool Convert(iconv_t cd, std::string_view in, std::string& out, size_t expansion) {
    out.clear();
    if (cd == Converters::Invalid())
        return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    out.resize(in.size() * expansion + 16);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    size_t done = 0;
    while (true) {
        char* outPtr = out.data() + done;
        size_t outLeft = out.size() - done;
        size_t r = iconv(cd, inLeft > 0 ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
        done = out.size() - outLeft;
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0)
                break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        out.clear();
        return false;  // EILSEQ (not convertible) or EINVAL (cut short)
    }
    out.resize(done);
    return true;
}

}  // namespace

bool ToAnsi(std::string_view utf8, std::string& ansi) {
    if (IsAscii(utf8)) {
        ansi.assign(utf8);
        return true;
    }
    Converters& conv = ThreadConverters();
    // A code page 932 byte sequence never takes more bytes than its UTF-8 form.
    if (!Convert(conv.toAnsi(), utf8, ansi, 1))
        return false;
    // glibc maps some characters to look-alikes instead of refusing them: ¥
    // becomes 0x5C, a path separator, and ‾ becomes "~". Only a text that
    // comes back unchanged is really held by code page 932.
    std::string back;
    if (!Convert(conv.fromAnsi(), ansi, back, 3) || back != utf8) {
        ansi.clear();
        return false;
    }
    return true;
}

bool FromAnsi(std::string_view ansi, std::string& utf8) {
    if (IsAscii(ansi)) {
        utf8.assign(ansi);
        return true;
    }
    // One byte (half-width katakana) becomes at most three UTF-8 bytes.
    return Convert(ThreadConverters().fromAnsi(), ansi, utf8, 3);
}

int32_t AnsiLength(std::string_view utf8) {
    std::string ansi;
    if (!ToAnsi(utf8, ansi))
        return -1;
    return static_cast<int32_t>(ansi.size());
}

bool StringToBytes(std::string_view utf8, std::vector<uint8_t>& bytes) {
    std::string ansi;
    if (!ToAnsi(utf8, ansi)) {
        bytes.clear();
        return false;
    }
    bytes.assign(ansi.begin(), ansi.end());
    return true;
}

}  // namespace harvelin
