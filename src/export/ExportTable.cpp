#include "export/ExportTable.h"

void ExportTable::survey() {
    m_rowCount = 0;
    m_generator([this](const std::vector<std::string>& cells) {
        ++m_rowCount;
        for (std::size_t i = 0; i < cells.size() && i < m_columns.size(); ++i)
            m_columns[i].observe(cells[i]);
        return true;
    });
}
