// SPDX-License-Identifier: Apache-2.0
#include "table.hpp"

#include <stdexcept>
#include <utility>

namespace bench {

namespace {

std::string line_of(const std::vector<std::string>& cells) {
    std::string line = "|";
    for (const auto& cell : cells) {
        line += cell.empty() ? " |" : " " + cell + " |";
    }
    return line + "\n";
}

}  // namespace

Table& Table::column(std::string header, Align align) {
    columns_.push_back({std::move(header), align});
    return *this;
}

Table& Table::row(std::vector<std::string> cells) {
    // A short or long row would shift every cell after it into the wrong column.
    if (cells.size() != columns_.size()) {
        throw std::logic_error("table row of " + std::to_string(cells.size()) + " cells for " +
                               std::to_string(columns_.size()) + " columns");
    }
    rows_.push_back(std::move(cells));
    return *this;
}

std::string Table::markdown() const {
    std::vector<std::string> headers;
    std::string rule = "|";
    for (const auto& c : columns_) {
        headers.push_back(c.header);
        rule += c.align == Align::right ? "---:|" : "---|";
    }
    std::string text = line_of(headers) + rule + "\n";
    for (const auto& cells : rows_) {
        text += line_of(cells);
    }
    return text;
}

}  // namespace bench
