// SPDX-License-Identifier: Apache-2.0
// How the benchmark report writes its figures: times, sizes, counts, ratios
// and lists of files.
#pragma once

#include <map>
#include <string>

namespace bench {

// One figure through a printf format.
std::string printf_string(const char* format, double value);

std::string time_text(double ns);        // "0.390 ms", "16.0 ms", "1.20 s"
std::string bytes_text(double bytes);    // "512 B", "2.7 KiB", "4.8 MiB"
std::string kib_text(double kib);
std::string count_text(double count);    // "264 k", "2.2 M", "1.4 G"
std::string ratio_text(double r);        // "1.80×", "24×"
std::string users_text(size_t n);        // "10,000"

std::string base_name(const std::string& path);
// "a,b,a" -> "a, b, a" with base names; "-" or nothing -> "none".
std::string file_list(const std::string& comma_list);
// How often each base name appears in a comma list.
std::map<std::string, int> count_items(const std::string& comma_list);

}  // namespace bench
