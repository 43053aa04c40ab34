/*
 * Reads a log into memory, whole or only its last bytes, and passes what it read through the UTF-8
 * decoder, so a viewer gets valid text even from a damaged or cut log.
 */
#include "web/log_reader.h"

#include "web/json_out.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

namespace tarvelo {

std::string decodeUtf8Replacing(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Each call reports how many input bytes it consumed, and the loop advances by that, so one
    // step may cover a whole multi-byte character.
    for (std::size_t i = 0; i < bytes.size();) i += appendUtf8Unit(out, bytes, i);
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
    // With a limit of 307200 and a file of 1000000 bytes, reading starts at 692800 and the header
    // says "last 300 KB of 976 KB".
    std::size_t start = limit && size > *limit ? size - *limit : 0;
    if (std::fseek(f.get(), static_cast<long>(start), SEEK_SET) != 0) fail();
    std::string data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(f.get())) fail();

    if (!limit || size <= *limit) return decodeUtf8Replacing(data);
    std::string_view rest = data;
    auto nl = rest.find('\n');
    // Drops the probably cut first line; a tail without any newline is kept whole.
    if (nl != std::string_view::npos) rest.remove_prefix(nl + 1);
    return "... (last " + std::to_string(*limit / 1024) + " KB of " + std::to_string(size / 1024) + " KB)\n" +
           decodeUtf8Replacing(rest);
}

}  // namespace tarvelo
