// The overlay on which a drag list draws its insertion marker: it lies over
// the list and a few pixels beside it, since the arrowheads point in from
// outside the list's client area.
#pragma once

#include <QWidget>

class CDragListBoxEx;

class DragInsertionMarker : public QWidget {
public:
    // Lives in the list's parent (or the list itself when it has none).
    explicit DragInsertionMarker(CDragListBoxEx* list);

    // Follows the list's geometry and shows the marker at the list's row.
    void refresh();

    // Room left and right of the client area for an arrowhead.
    static constexpr int kMargin = 8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect clientArea() const;

    CDragListBoxEx* m_list;
};
