/*
 * Draws a drag list's insertion marker on an overlay that refresh() fits to the list's viewport
 * plus a margin, while the drawing itself is left to the list.
 */
#include "ui/columns/DragInsertionMarker.h"

#include "ui/columns/CDragListBoxEx.h"

#include <QPainter>

DragInsertionMarker::DragInsertionMarker(CDragListBoxEx* list)
    : QWidget(list->parentWidget() ? list->parentWidget() : list), m_list(list) {
    // Mouse events have to reach the list that lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

QRect DragInsertionMarker::clientArea() const {
    QWidget* viewport = m_list->viewport();
    // In the overlay's own coordinates: after refresh() the top-left corner is (kMargin, kMargin).
    return QRect(viewport->mapTo(parentWidget(), QPoint(0, 0)), viewport->size())
        .translated(-geometry().topLeft());
}

void DragInsertionMarker::refresh() {
    if (m_list->markerRow() < 0) {
        hide();
        return;
    }
    QWidget* viewport = m_list->viewport();
    const QRect client(viewport->mapTo(parentWidget(), QPoint(0, 0)), viewport->size());
    setGeometry(client.adjusted(-kMargin, -kMargin, kMargin, kMargin));
    raise();
    show();
    update();
}

void DragInsertionMarker::paintEvent(QPaintEvent*) {
    const int row = m_list->markerRow();
    if (row < 0)
        return;
    QPainter painter(this);
    const QRect client = clientArea();
    // The marker row is a y offset in pixels, not an item index.
    m_list->drawInsertionMarker(painter, client, client.top() + row);
}
