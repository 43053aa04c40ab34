/*
 * Loads a log file as text that is valid UTF-8, either whole or as a tail cut at a line start
 * behind a one-line header. readLog measures the file, seeks, reads to the end and passes the
 * bytes through decodeUtf8Replacing, because a log may hold arbitrary received bytes.
 */
#include "web/log_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

namespace tarvelo {

std::string decodeUtf8Replacing(std::string_view bytes) {
    // appendJsonString already validates UTF-8; reuse its rules without the JSON escaping.
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // n stays 0 for a byte that cannot start a character: 80 to C1, or above F4.
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF)
            n = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 4, cp = c & 0x07;
        // The length is checked first, so a character cut off at the end is never read past the
        // buffer.
        bool ok = n != 0 && i + n <= bytes.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates and values above U+10FFFF, which have well-formed
        // bytes but are not valid UTF-8.
        if (ok && ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken start is kept.
            ++i;
        }
    }
    return out;
}

std::string readLog(const std::filesystem::path& file, const std::string& displayName,
                    std::optional<std::size_t> limit) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> f(std::fopen(file.c_str(), "rb"));
    if (!f) {
        if (errno == ENOENT)
            return "No " + displayName + " file yet - enable \"Save Log\" first, then reload.";
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    auto fail = [&] {
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read " + file.string());
    };
    if (std::fseek(f.get(), 0, SEEK_END) != 0) fail();
    long endPos = std::ftell(f.get());
    if (endPos < 0) fail();
    std::size_t size = static_cast<std::size_t>(endPos);
    // With a limit of 300 KB, a file of 400 KB is read from byte 102400.
    std::size_t start = limit && size > *limit ? size - *limit : 0;
    if (std::fseek(f.get(), static_cast<long>(start), SEEK_SET) != 0) fail();
    std::string data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
    if (std::ferror(f.get())) fail();

    if (!limit || size <= *limit) return decodeUtf8Replacing(data);
    std::string_view rest = data;
    auto nl = rest.find('\n');
    // The cut usually lands inside a line, so everything up to the first line feed goes; a tail
    // without one is kept whole.
    if (nl != std::string_view::npos) rest.remove_prefix(nl + 1);
    return "... (last " + std::to_string(*limit / 1024) + " KB of " + std::to_string(size / 1024) + " KB)\n" +
           decodeUtf8Replacing(rest);
}

}  // namespace tarvelo
