// SPDX-License-Identifier: Apache-2.0
// The data of the plot (bench/plot.gp): for each operation, time and floor
// against users.
#include <fstream>
#include <map>

#include "report.hpp"

namespace bench {

void Report::plot_data(const std::string& path) const {
    std::ofstream out(path);
    // One block per operation: users, median ms, floor ms.
    for (const auto& key : keys_of({Group::whole, Group::agent})) {
        if (key == "del_block" || key == "del_store") {
            continue;
        }
        // The series where there is one (measured in turn), else each size on its own.
        std::map<size_t, const Time*> points;
        for (size_t n : sizes_of(key)) {
            points[n] = &r.times.at({key, n});
        }
        std::vector<size_t> series = series_of(key);
        if (series.size() >= 2) {
            for (size_t n : series) {
                points[n] = &r.scaling.at({key, n});
            }
        }
        out << "# " << label(key) << "\n";
        for (const auto& [n, t] : points) {
            out << n << " " << t->median / 1e6 << " " << t->floor / 1e6 << "\n";
        }
        out << "\n\n";
    }
}

}  // namespace bench
