#include "export/ExportTable.h"

#include <algorithm>
#include <thread>

unsigned ExportTable::helperThreads() {
    // The writer's own thread is the bound; more helpers than this only wait.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1;
}

unsigned ExportTable::sharingThreads() {
    // Beyond eight the passes gain little and take more memory.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 9u) - 1;
}

void ExportTable::survey() {
    struct Part {
        std::vector<ExportColumn> columns;
        long long rows = 0;
    };
    const std::size_t threads =
        std::max<std::size_t>(1, std::min<std::size_t>(sharingThreads() + 1, m_reportCount));
    std::vector<Part> parts(threads, Part{m_columns, 0});
    auto observe = [this, &parts, threads](std::size_t index) {
        Part& part = parts[index];
        const std::size_t first = m_reportCount * index / threads;
        const std::size_t last = m_reportCount * (index + 1) / threads;
        m_generator(first, last, [&part](const std::vector<std::string>& cells) {
            ++part.rows;
            for (std::size_t i = 0; i < cells.size() && i < part.columns.size(); ++i)
                part.columns[i].observe(cells[i]);
            return true;
        });
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t index = 1; index < threads; ++index)
            helpers.emplace_back(observe, index);
        observe(0);
    }
    // In report order, so that the result is the one a single pass would give.
    m_rowCount = 0;
    for (const Part& part : parts) {
        m_rowCount += part.rows;
        for (std::size_t i = 0; i < m_columns.size(); ++i)
            m_columns[i].merge(part.columns[i]);
    }
}
