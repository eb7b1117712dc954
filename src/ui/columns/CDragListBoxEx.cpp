/*
 * Lets the user drag the selected items of a list to another place in it. Left-button events move
 * the state from Idle to Pressed and, once the pointer has travelled far enough, through Starting
 * to Dragging; a release, Escape or a button found no longer held leads back to Idle through
 * endDrag. During a drag, mouse moves and a timer that scrolls near the edges both set one
 * insertion index, from which the marker's row is worked out. The release ends the drag before it
 * reorders the items. With sorting on, the marker has no row and a drop changes nothing.
 */
#include "ui/columns/CDragListBoxEx.h"

#include "ui/columns/DragInsertionMarker.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kScrollInterval = 50; // ms between auto-scroll steps
const QColor kMarkerColor(255, 0, 0);

bool withShiftOrCtrl(const QMouseEvent* event) {
    return event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
}

} // namespace

CDragListBoxEx::CDragListBoxEx(QWidget* parent) : QListWidget(parent) {
    // Our own drag: the view's drag and drop would move items between lists.
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setDragEnabled(false);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_scrollTimer = new QTimer(this);
    m_scrollTimer->setObjectName(QStringLiteral("autoScrollTimer"));
    m_scrollTimer->setInterval(kScrollInterval);
    connect(m_scrollTimer, &QTimer::timeout, this, &CDragListBoxEx::autoScrollTick);
}

// The override cursor belongs to the whole application, so a list destroyed in mid-drag must still
// restore it. The marker is deleted here because it can be a child of the list's parent.
CDragListBoxEx::~CDragListBoxEx() {
    if (m_state != DragState::Idle)
        CDragListBoxEx::endDrag();
    delete m_marker.data();
}

// Scrolling per item, set in the constructor, makes the scroll bar's value the index of the first
// visible item; per-pixel scrolling would break this and setTopIndex.
int CDragListBoxEx::topIndex() const {
    return count() == 0 ? 0 : verticalScrollBar()->value();
}

void CDragListBoxEx::setTopIndex(int index) {
    verticalScrollBar()->setValue(index);
}

int CDragListBoxEx::itemHeight() const {
    if (count() == 0)
        return fontMetrics().height();
    const int height = visualItemRect(item(0)).height();
    // An item without a visible rectangle has height 0 here, so its size hint stands in.
    return height > 0 ? height : sizeHintForRow(0);
}

int CDragListBoxEx::insertionIndexAt(const QPoint& point) const {
    if (count() == 0)
        return 0;
    const QRect client = viewport()->rect();
    // Half an item is added so that the upper half of an item means before it and the lower half
    // after it. With items 20 pixels high from y = 0, y = 25 becomes 35 and gives index 1, while y
    // = 32 becomes 42 and gives index 2.
    const QPoint moved = point + QPoint(0, itemHeight() / 2);
    bool outside = !client.contains(moved);
    // The nearest item: the point is drawn into the client area first.
    const QPoint inside(std::clamp(moved.x(), client.left(), client.right()),
                        std::clamp(moved.y(), client.top(), client.bottom()));
    int nearest = indexAt(inside).row();
    if (nearest < 0) { // below the last item
        nearest = count() - 1;
        outside = true;
    }
    // Only the last item can yield count(), the place after the end; a point past the viewport's
    // edge with more items still to scroll to gives the nearest visible one.
    if (nearest == count() - 1 && (outside || moved.y() > visualItemRect(item(nearest)).bottom()))
        return count();
    return nearest;
}

int CDragListBoxEx::markerRow() const {
    if (m_insertionIndex < 0 || isSortingEnabled())
        return -1;
    if (count() == 0)
        return 0;
    const int row = m_insertionIndex < count() ? visualItemRect(item(m_insertionIndex)).top()
                                               : visualItemRect(item(count() - 1)).bottom();
    return std::clamp(row, 0, std::max(0, viewport()->height() - 1));
}

void CDragListBoxEx::drawInsertionMarker(QPainter& painter, const QRect& clientArea, int row) {
    QPen pen(kMarkerColor);
    pen.setWidth(1);
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawLine(clientArea.left(), row, clientArea.right(), row);

    // Arrowheads six pixels deep, pointing at the line's ends from outside.
    const int left = clientArea.left() - 1;
    const int right = clientArea.right() + 1;
    const QPolygon leftHead({QPoint(left, row), QPoint(left - 3, row - 3), QPoint(left - 3, row - 1),
                             QPoint(left - 5, row - 1), QPoint(left - 5, row + 1), QPoint(left - 3, row + 1),
                             QPoint(left - 3, row + 3)});
    const QPolygon rightHead({QPoint(right, row), QPoint(right + 3, row - 3), QPoint(right + 3, row - 1),
                              QPoint(right + 5, row - 1), QPoint(right + 5, row + 1),
                              QPoint(right + 3, row + 1), QPoint(right + 3, row + 3)});
    painter.setPen(kMarkerColor);
    painter.setBrush(kMarkerColor);
    painter.drawPolygon(leftHead);
    painter.drawPolygon(rightHead);
}

void CDragListBoxEx::placeMarker() {
    QWidget* host = parentWidget() ? parentWidget() : this;
    // The list may have been given another parent since the marker was made. Deleting the marker
    // also clears the QPointer, so the next check makes a new one.
    if (m_marker && m_marker->parentWidget() != host)
        delete m_marker.data();
    if (!m_marker) {
        if (m_insertionIndex < 0)
            return;
        m_marker = new DragInsertionMarker(this);
    }
    m_marker->refresh();
}

void CDragListBoxEx::setInsertionIndex(int index) {
    if (index == m_insertionIndex)
        return;
    m_insertionIndex = index;
    placeMarker();
}

void CDragListBoxEx::beginDrag() {
    m_insertionIndex = -1;
    m_lastAutoTop = -1;
    m_state = DragState::Starting;
    // Ends the view's own press tracking; the implicit grab keeps the mouse.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(m_pressPoint),
                        QPointF(viewport()->mapToGlobal(m_pressPoint)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // The view gets a release only if it got the press. The call goes straight to the base class,
    // since our own handler would take it for the end of the drag; Starting makes mouse moves do
    // nothing meanwhile.
    if (!m_pressWithheld)
        QListWidget::mouseReleaseEvent(&release);
    m_state = DragState::Dragging;
}

void CDragListBoxEx::cancelDrag() {
    endDrag();
}

void CDragListBoxEx::dragging(const QPoint& point) {
    m_lastPoint = point;
    const int height = itemHeight();
    const QRect client = viewport()->rect();
    if (point.y() < client.top() + height)
        m_scrollDirection = -1;
    else if (point.y() > client.bottom() - height)
        m_scrollDirection = 1;
    else
        m_scrollDirection = 0;
    // The timer goes on scrolling while the mouse rests near an edge and sends no moves; it keeps
    // running until endDrag, and ticks with direction 0 do nothing.
    if (m_scrollDirection != 0 && !m_scrollTimer->isActive())
        m_scrollTimer->start();

    setInsertionIndex(insertionIndexAt(point));

    const Qt::CursorShape shape = client.contains(point) ? Qt::DragMoveCursor : Qt::ForbiddenCursor;
    // Override cursors form a stack: one is pushed per drag and then only changed, so that the
    // single restore in endDrag balances it.
    if (!m_overrideCursor) {
        QApplication::setOverrideCursor(shape);
        m_overrideCursor = true;
    } else {
        QApplication::changeOverrideCursor(shape);
    }
}

void CDragListBoxEx::autoScrollTick() {
    if (m_state != DragState::Dragging || m_scrollDirection == 0)
        return;
    const int top =
        std::clamp(topIndex() + m_scrollDirection, 0, std::max(0, verticalScrollBar()->maximum()));
    // At either end of the list the clamped top stays the same, and the marker is not hidden and
    // shown again at each tick.
    if (top == m_lastAutoTop)
        return;
    // The index is reset first because setInsertionIndex ignores an unchanged value, yet after
    // scrolling the same index can lie on another pixel row.
    setInsertionIndex(-1);
    setTopIndex(top);
    setInsertionIndex(insertionIndexAt(m_lastPoint));
    m_lastAutoTop = top;
}

void CDragListBoxEx::dropped(const QPoint& point) {
    if (isSortingEnabled())
        return;
    int insertAt = insertionIndexAt(point);
    const int top = topIndex();

    std::vector<int> rows;
    if (selectionMode() == ExtendedSelection || selectionMode() == MultiSelection) {
        for (const QModelIndex& index : selectionModel()->selectedIndexes())
            rows.push_back(index.row());
    } else if (currentRow() >= 0) {
        rows.push_back(currentRow());
    }
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end());

    // Taking the items themselves keeps their text and data.
    std::vector<QListWidgetItem*> taken(rows.size());
    // Items are taken from the bottom up so that the rows still to be taken keep their numbers,
    // and each one taken from above the target moves it up by one. For A B C D E with rows 1 and 3
    // dropped at 4, the target falls to 3, then 2, and the result is A C B D E.
    for (std::size_t i = rows.size(); i-- > 0;) {
        taken[i] = takeItem(rows[i]);
        if (rows[i] < insertAt)
            --insertAt;
    }
    clearSelection();
    for (std::size_t i = 0; i < taken.size(); ++i)
        insertItem(insertAt + static_cast<int>(i), taken[i]);
    if (selectionMode() == ExtendedSelection || selectionMode() == MultiSelection) {
        setCurrentItem(taken.front(), QItemSelectionModel::NoUpdate);
        for (QListWidgetItem* item : taken)
            item->setSelected(true);
    } else {
        setCurrentItem(taken.front());
    }
    // Taking, inserting and making an item current can scroll the view, so the earlier top is put
    // back.
    setTopIndex(top);
}

// Also runs after a plain click and when no marker or cursor was set, so each step must be
// harmless when there is nothing to undo.
void CDragListBoxEx::endDrag() {
    m_scrollTimer->stop();
    m_scrollDirection = 0;
    setInsertionIndex(-1);
    if (m_overrideCursor) {
        QApplication::restoreOverrideCursor();
        m_overrideCursor = false;
    }
    m_state = DragState::Idle;
    m_selectOnRelease = false;
    m_pressWithheld = false;
}

void CDragListBoxEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_state != DragState::Idle) {
        QListWidget::mousePressEvent(event);
        return;
    }
    m_pressPoint = event->position().toPoint();
    m_lastPoint = m_pressPoint;
    m_state = DragState::Pressed;
    m_selectOnRelease =
        selectionMode() == ExtendedSelection && selectedItems().size() >= 2 && !withShiftOrCtrl(event);
    QListWidgetItem* pressed = itemAt(m_pressPoint);
    // The view would select the pressed item alone at once; keep the
    // selection so that it can be dragged, and narrow it on release.
    m_pressWithheld = m_selectOnRelease && pressed && pressed->isSelected();
    if (m_pressWithheld) {
        setFocus(Qt::MouseFocusReason);
        setCurrentItem(pressed, QItemSelectionModel::NoUpdate);
        return;
    }
    QListWidget::mousePressEvent(event);
}

void CDragListBoxEx::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (m_state != DragState::Idle && !(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (the window lost the mouse): no drop.
        cancelDrag();
        QListWidget::mouseMoveEvent(event);
        return;
    }
    switch (m_state) {
    case DragState::Idle:
        QListWidget::mouseMoveEvent(event);
        return;
    case DragState::Pressed: {
        // With Shift or Ctrl held the move stays with the view, for its own selection, and no drag
        // begins.
        if (withShiftOrCtrl(event)) {
            QListWidget::mouseMoveEvent(event);
            return;
        }
        const int threshold = QApplication::startDragDistance();
        if (std::abs(point.x() - m_pressPoint.x()) > threshold ||
            std::abs(point.y() - m_pressPoint.y()) > threshold) {
            beginDrag();
            dragging(point);
        }
        return;
    }
    case DragState::Starting:
        return;
    case DragState::Dragging:
        dragging(point);
        return;
    }
}

void CDragListBoxEx::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_state == DragState::Idle) {
        QListWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    if (m_state == DragState::Dragging) {
        // The point is kept in a local and the drag ended first, so the marker is hidden and the
        // state Idle before items are taken out.
        endDrag();
        dropped(point);
        return;
    }
    if (!m_pressWithheld)
        QListWidget::mouseReleaseEvent(event);
    // The narrowing put off at the press happens now, as no drag came of it; a release over empty
    // space leaves nothing selected.
    if (m_selectOnRelease) {
        clearSelection();
        if (QListWidgetItem* hit = itemAt(point)) {
            setCurrentItem(hit, QItemSelectionModel::NoUpdate);
            hit->setSelected(true);
        }
    }
    endDrag();
}

void CDragListBoxEx::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_state != DragState::Idle) {
        cancelDrag();
        // Accepting the key keeps it from the parent widgets, where Escape would close a dialog.
        // The later button release finds the state Idle and drops nothing.
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void CDragListBoxEx::focusInEvent(QFocusEvent* event) {
    QListWidget::focusInEvent(event);
    emit focusEntered();
}
