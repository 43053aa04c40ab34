#pragma once
// The frame statistics that every stored object carries. They belong to the decoders' library;
// until that class is available there, a stand-in with the same interface keeps the store whole.
// TODO(store): drop the stand-in once parse/plane_statistics.h is on main.

#if __has_include("parse/plane_statistics.h")
#include "parse/plane_statistics.h"
#else
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "parse/record.h"

namespace tarvelo {

class PlaneStatistics {
  public:
    void statUpdate(const Record& r) {
        const std::string* p = r.text("frame_prefix");
        if (!p) return;
        if (*p == "B4")
            ++b4_;
        else if (*p == "B5")
            ++b5_;
        else if (*p == "WN")
            ++wn_;
        else if (*p == "WB")
            ++wb_;
    }
    std::string getReport() const {
        const std::int64_t total = b4_ + b5_ + wn_ + wb_;
        std::string out;
        auto part = [&](const char* name, std::int64_t n) {
            if (n <= 0) return;
            if (!out.empty()) out += ", ";
            out +=
                fmt::format("{}: {:.1f}%", name, 100.0 * static_cast<double>(n) / static_cast<double>(total));
        };
        part("B4", b4_);
        part("B5", b5_);
        part("WN", wn_);
        part("WB", wb_);
        if (total > 0) out += fmt::format(", Total: {}", total);
        return out;
    }

  private:
    std::int64_t b4_ = 0, b5_ = 0, wn_ = 0, wb_ = 0;
};

}  // namespace tarvelo
#endif
