// Where the result grid takes the texts of cells the window did not set:
// asked on the window thread for the cells being painted only, so that a
// workspace of 100 000 reports costs no copy of its texts.
#pragma once

#include <string>

class GridCellSource {
public:
    virtual ~GridCellSource() = default;
    // Brackets every batch of cellText calls (one paint, one autosize), so
    // that the source can hold its lock once per batch.
    virtual void beginFetch() {}
    virtual void endFetch() {}
    // The text of a cell in the "||" multi-value convention, UTF-8; empty
    // for none.
    virtual std::string cellText(int row, int column) = 0;
};
