// SPDX-License-Identifier: Apache-2.0
// A table of text cells under headed, aligned columns, written as a markdown
// table: the one way the benchmark report prints its tables.
#pragma once

#include <string>
#include <vector>

namespace bench {

enum class Align { left, right };

class Table {
public:
    Table& column(std::string header, Align align = Align::right);
    // One cell per column, in column order.
    Table& row(std::vector<std::string> cells);

    bool empty() const { return rows_.empty(); }

    // The header line, the alignment rule and one line per row, each ended
    // by a newline. An empty cell is written as a single space.
    std::string markdown() const;

private:
    struct Column {
        std::string header;
        Align align;
    };
    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace bench
