// A list box whose selected items the user drags to a new position within the
// same list; a red marker with arrowheads shows where they will land.
#pragma once

#include <QListWidget>
#include <QPoint>
#include <QPointer>

class DragInsertionMarker;
class QPainter;
class QTimer;

class CDragListBoxEx : public QListWidget {
    Q_OBJECT
public:
    enum class DragState { Idle, Pressed, Starting, Dragging };

    explicit CDragListBoxEx(QWidget* parent = nullptr);
    ~CDragListBoxEx() override;

    DragState dragState() const { return m_state; }
    // -1 when no marker is shown, else 0..count.
    int insertionIndex() const { return m_insertionIndex; }
    // Where selected items dropped at a point (viewport coordinates) would go.
    int insertionIndexAt(const QPoint& point) const;
    int topIndex() const;
    void setTopIndex(int index);

    // The pixel row of the viewport on which the marker lies; -1 for none.
    int markerRow() const;
    // Paints the marker for a client area and row given in the painter's
    // coordinates; the arrowheads lie outside the client area.
    virtual void drawInsertionMarker(QPainter& painter, const QRect& clientArea, int row);

signals:
    void focusEntered();

protected:
    virtual void beginDrag();
    virtual void cancelDrag();
    virtual void dragging(const QPoint& point);
    virtual void dropped(const QPoint& point);
    virtual void endDrag();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void autoScrollTick();
    void setInsertionIndex(int index);
    int itemHeight() const;
    void placeMarker();

    DragState m_state = DragState::Idle;
    QPoint m_pressPoint;
    QPoint m_lastPoint;
    int m_insertionIndex = -1;
    int m_scrollDirection = 0;
    int m_lastAutoTop = -1;
    bool m_selectOnRelease = false;
    // The press went to an already selected item of several and was kept from
    // the list, which would have selected that item alone.
    bool m_pressWithheld = false;
    bool m_overrideCursor = false;
    QTimer* m_scrollTimer = nullptr; // 50 ms steps while the pointer is near an edge
    QPointer<DragInsertionMarker> m_marker;
};
