// Result lines in the order the inputs were given, each released as soon as
// its input and every input before it have finished: a slow first input
// holds back the lines after it, a slow last one holds back nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace telvan::cli {

class ResultOrder {
public:
    explicit ResultOrder(std::size_t count) : m_lines(count) {}

    // Input `index` has finished with `line`; returns the lines now due, in order.
    std::vector<std::string> Finished(std::size_t index, std::string line) {
        std::vector<std::string> due;
        if (index >= m_lines.size() || m_lines[index] || index < m_next) return due;
        m_lines[index] = std::move(line);
        while (m_next < m_lines.size() && m_lines[m_next]) {
            due.push_back(std::move(*m_lines[m_next]));
            ++m_next;
        }
        return due;
    }
    std::size_t Released() const { return m_next; }

private:
    std::vector<std::optional<std::string>> m_lines;
    std::size_t m_next = 0;
};

}  // namespace telvan::cli
