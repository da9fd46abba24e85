// SPDX-License-Identifier: Apache-2.0
#include "format.hpp"

#include <cstdio>
#include <sstream>

namespace bench {

// Turns raw figures into the short texts of the report and splits the comma lists of file paths.
// The number helpers pick a unit and a precision from the size of the value and pass both on as a
// format to printf_string, which formats one double. That format must therefore hold exactly one
// floating-point conversion, and text beyond 255 characters is cut off.
std::string printf_string(const char* format, double value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string time_text(double ns) {
    double ms = ns / 1e6;
    // The limits are compared before rounding, and decimals shrink as the value grows: 390,000 ns
    // gives 0.390 ms, 1.2e9 ns gives 1.20 s.
    if (ms >= 1000) {
        return printf_string(ms >= 10000 ? "%.1f s" : "%.2f s", ms / 1000);
    }
    if (ms >= 100) {
        return printf_string("%.0f ms", ms);
    }
    if (ms >= 10) {
        return printf_string("%.1f ms", ms);
    }
    if (ms >= 1) {
        return printf_string("%.2f ms", ms);
    }
    return printf_string("%.3f ms", ms);
}

std::string bytes_text(double bytes) {
    if (bytes < 1024) {
        return printf_string("%.0f B", bytes);
    }
    if (bytes < 1024 * 1024) {
        return printf_string(bytes < 10 * 1024 ? "%.1f KiB" : "%.0f KiB", bytes / 1024);
    }
    return printf_string("%.1f MiB", bytes / (1024 * 1024));
}

std::string kib_text(double kib) { return bytes_text(kib * 1024); }

std::string count_text(double count) {
    if (count >= 1e9) {
        return printf_string("%.1f G", count / 1e9);
    }
    if (count >= 1e6) {
        return printf_string(count >= 1e8 ? "%.0f M" : "%.1f M", count / 1e6);
    }
    if (count >= 1e3) {
        return printf_string("%.0f k", count / 1e3);
    }
    return printf_string("%.0f", count);
}

std::string ratio_text(double r) { return printf_string(r >= 10 ? "%.0f×" : "%.2f×", r); }

std::string users_text(size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 10000 gets one at i = 2,
        // with three left. The i > 0 test keeps 100 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a,b,a" -> "a, b, a" with base names.
std::string file_list(const std::string& comma_list) {
    if (comma_list == "-" || comma_list.empty()) {
        return "none";
    }
    std::stringstream in(comma_list);
    std::string item, out;
    while (std::getline(in, item, ',')) {
        // Repeats stay, in their order, whereas count_items folds them into a number.
        out += (out.empty() ? "" : ", ") + base_name(item);
    }
    return out;
}

std::map<std::string, int> count_items(const std::string& comma_list) {
    std::map<std::string, int> counts;
    std::stringstream in(comma_list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item != "-" && !item.empty()) {
            // operator[] starts a new name at 0. Paths in different directories with the same base
            // name share one count.
            counts[base_name(item)]++;
        }
    }
    return counts;
}

}  // namespace bench
