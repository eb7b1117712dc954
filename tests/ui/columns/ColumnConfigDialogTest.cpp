// The real column configuration dialog on the offscreen platform: the lists
// per report type, hiding and displaying, Display All, OK and Cancel, and
// the drag lists driven by mouse events.
#include "ui/columns/ColumnConfigDialog.h"
#include "config/AppConfig.h"
#include "dose/AttributeList.h"
#include "dose/DoseDictionary.h"
#include "dose/SrType.h"
#include "ui/columns/CDragListBoxEx.h"
#include "ui/prompts/UiPrompts.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// The tests address these columns by row, up to row 5, and the drop test relies on there being
// six. Each label has to exist in the CT dictionary, since columnsFrom looks it up there.
const char* const kCtColumns[] = {"PatientID", "Gender",           "StudyDate",
                                  "StudyTime", "StudyDescription", "Mean CTDIvol"};

QStringList texts(const QListWidget* list) {
    QStringList result;
    for (int row = 0; row < list->count(); ++row)
        result << list->item(row)->text();
    return result;
}

// The rows come out in ascending order, whatever order they were selected in. Expected lists have
// to be written the same way.
QList<int> selectedRows(const QListWidget* list) {
    QList<int> rows;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->isSelected())
            rows << row;
    return rows;
}

// Dictionary order is also the order that Display All has to produce.
QStringList dictionaryLabels(SrType type) {
    QStringList labels;
    for (const DoseAttribute& attribute : DictionaryOf(type))
        labels << QString::fromLatin1(attribute.GetLabel());
    return labels;
}

QStringList configuredLabels(const AppConfig& config, SrType type) {
    QStringList labels;
    for (const DoseAttribute* attribute : config.columnsOf(type).Entries())
        labels << QString::fromLatin1(attribute->GetLabel());
    return labels;
}

// A column set of a type from labels of its dictionary.
AttributeList columnsFrom(SrType type, const QStringList& labels) {
    // The name lookup takes no type, so the wanted type is made current for it. Save and restore
    // have to stay paired, or building a column set would change the type the dialog later opens
    // on.
    SaveCurrentSrType();
    SelectSrType(type);
    AttributeList columns;
    columns.SetSrType(type);
    for (const QString& label : labels)
        columns.Add(FindAttributeByName(label.toStdString(), AnyKind));
    RestoreCurrentSrType();
    return columns;
}

// The point is in viewport coordinates, so the row has to be scrolled into view before a mouse
// event sent there can hit it.
QPoint centreOf(const QListWidget* list, int row) {
    return list->visualItemRect(list->item(row)).center();
}

// A point in the upper half of an item: dropping there inserts before it.
QPoint aboveMiddleOf(const QListWidget* list, int row) {
    // One pixel below the top edge is still inside this item and not in the one above.
    const QRect rect = list->visualItemRect(list->item(row));
    return QPoint(rect.center().x(), rect.top() + 1);
}

// Both ends are included. Only pure red counts, so a blended edge pixel is not taken for the
// marker.
int redPixelsInRow(const QImage& image, int y, int fromX, int toX) {
    int red = 0;
    for (int x = fromX; x <= toX; ++x)
        if (image.pixelColor(x, y) == QColor(255, 0, 0))
            ++red;
    return red;
}

} // namespace

// init builds a configuration with six CT columns, a test may add columns for other types or
// change the current type, and open() then creates the dialog from that state. Everything after
// that goes through real widgets found by object name, with mouse events sent to the viewports of
// the lists. The current report type is global: the radio buttons change it, so cleanup sets it
// back to CT. Qt Test runs init and cleanup around every data row too.
class ColumnConfigDialogTest : public QObject {
    Q_OBJECT

private:
    // The dialog is built on this object and OK writes into it, so it has to outlive the dialog.
    // Declared first, it is also destroyed last.
    std::unique_ptr<AppConfig> m_config;
    std::unique_ptr<ColumnConfigDialog> m_dialog;

    ColumnConfigDialog& dialog() { return *m_dialog; }
    CDragListBoxEx* displayed() { return m_dialog->displayedList(); }
    CDragListBoxEx* hidden() { return m_dialog->hiddenList(); }
    // The lookup goes by object name and yields null if there is no such child. The callers use
    // the result unchecked, so renaming a widget in the dialog makes these tests crash rather than
    // fail.
    QPushButton* button(const char* name) { return m_dialog->findChild<QPushButton*>(QLatin1String(name)); }
    QRadioButton* radio(const char* name) { return m_dialog->findChild<QRadioButton*>(QLatin1String(name)); }

    // Columns and current type have to be set before this call, because the dialog reads them when
    // it opens. Waiting for exposure ensures that the lists are laid out, without which the item
    // rectangles used for clicks mean nothing.
    void open() {
        m_dialog = std::make_unique<ColumnConfigDialog>(*m_config);
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    }
    // A scroll area receives its mouse events on the viewport, and centreOf works in the
    // viewport's coordinates.
    void click(QListWidget* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, centreOf(list, row));
    }
    // The first click replaces any old selection, the others add to it with Ctrl. The rows have to
    // be non-empty and ascending, since they are compared with selectedRows.
    void selectRows(QListWidget* list, const QList<int>& rows) {
        click(list, rows.front());
        for (qsizetype i = 1; i < rows.size(); ++i)
            click(list, rows[i], Qt::ControlModifier);
        QCOMPARE(selectedRows(list), rows);
    }
    // Presses on a selected item and moves the pointer in steps to a point,
    // leaving the button down.
    void dragTo(QListWidget* list, int fromRow, const QPoint& target) {
        QWidget* viewport = list->viewport();
        const QPoint start = centreOf(list, fromRow);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
        // The first move has to exceed the drag distance, or the press still counts as a click.
        // With Qt's default of 10 pixels the pointer goes 12 pixels down, then halfway to the
        // target, then onto it.
        const QPoint pastThreshold = start + QPoint(0, QApplication::startDragDistance() + 2);
        QTest::mouseMove(viewport, pastThreshold);
        QTest::mouseMove(viewport, (pastThreshold + target) / 2);
        QTest::mouseMove(viewport, target);
    }

private slots:
    void init() {
        SelectSrType(SrType::Ct);
        UiPrompts::clearQueuedAnswers();
        UiPrompts::setUnattended(true);
        // A new configuration per test keeps columns stored by OK from reaching the next one.
        m_config = std::make_unique<AppConfig>();
        QStringList ct;
        for (const char* label : kCtColumns)
            ct << QLatin1String(label);
        m_config->setColumns(SrType::Ct, columnsFrom(SrType::Ct, ct));
    }
    void cleanup() {
        // The dialog goes before the configuration it refers to.
        m_dialog.reset();
        m_config.reset();
        // Prompts are unattended and would pass unnoticed, so any question the dialog asked is
        // turned into a failure here.
        QVERIFY2(UiPrompts::takeAsked().empty(), "the dialog asked something");
        SelectSrType(SrType::Ct);
    }

    void opensOnCurrentType_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("radioName");
        QTest::newRow("CT") << int(SrType::Ct) << "ctRadio";
        QTest::newRow("projection") << int(SrType::ProjectionXray) << "projectionRadio";
        QTest::newRow("mammography") << int(SrType::Mammography) << "mammographyRadio";
    }
    // The three types get different column sets, so a dialog that opened on the wrong type would
    // also show the wrong labels.
    void opensOnCurrentType() {
        QFETCH(int, type);
        QFETCH(QString, radioName);
        const SrType srType = static_cast<SrType>(type);
        m_config->setColumns(SrType::ProjectionXray,
                             columnsFrom(SrType::ProjectionXray, {"Dose RP Total", "Gender", "Dose RP"}));
        m_config->setColumns(SrType::Mammography, columnsFrom(SrType::Mammography, {"Gender", "PatientID"}));
        SelectSrType(srType);
        open();
        QVERIFY(radio(radioName.toLatin1().constData())->isChecked());
        QCOMPARE(dialog().editedType(), srType);
        QCOMPARE(texts(displayed()), configuredLabels(*m_config, srType));
        // Together with the loop below this shows that the two lists split the dictionary: the
        // counts add up to its size, and no displayed label is hidden as well.
        QCOMPARE(hidden()->count() + displayed()->count(), dictionaryLabels(srType).size());
        for (const QString& label : texts(displayed()))
            QVERIFY2(!texts(hidden()).contains(label), qPrintable(label));
    }

    // The configuration keeps its default columns for this type, as init sets only those for CT.
    // An entry listed twice would make the count exceed the dictionary.
    void entriesTiedToAContainerAreListedOnce() {
        // Every column displayed, among them the two planes, the reference
        // point definition and the comment: nothing is left to hide.
        SelectSrType(SrType::ProjectionXray);
        open();
        QCOMPARE(displayed()->count(), dictionaryLabels(SrType::ProjectionXray).size());
        QCOMPARE(hidden()->count(), 0);
    }

    void radioShowsThatType_data() {
        QTest::addColumn<QString>("radioName");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("projection") << "projectionRadio" << int(SrType::ProjectionXray)
                                    << QStringList{"Dose RP", "PatientID", "Dose RP Total"};
        QTest::newRow("mammography") << "mammographyRadio" << int(SrType::Mammography)
                                     << QStringList{"StudyDate", "Gender"};
    }
    // One CT column is hidden without being stored, then the type is switched and switched back.
    // The edit has to be gone, so CT shows its six columns again with the first one in front.
    void radioShowsThatType() {
        QFETCH(QString, radioName);
        QFETCH(int, type);
        QFETCH(QStringList, columns);
        const SrType srType = static_cast<SrType>(type);
        m_config->setColumns(srType, columnsFrom(srType, columns));
        open();
        // Unstored changes are lost on switching.
        click(displayed(), 0);
        button("hideButton")->click();
        QTest::mouseClick(radio(radioName.toLatin1().constData()), Qt::LeftButton);
        // The radio button changes the global report type, not just the lists.
        QCOMPARE(GetCurrentSrType(), srType);
        QCOMPARE(texts(displayed()), columns);
        // The hidden list holds the rest of the new type's dictionary. Items left over from CT
        // would make it too long.
        QCOMPARE(hidden()->count(), dictionaryLabels(srType).size() - columns.size());
        QVERIFY(!texts(hidden()).contains(columns.front()));
        QTest::mouseClick(radio("ctRadio"), Qt::LeftButton);
        QCOMPARE(GetCurrentSrType(), SrType::Ct);
        QCOMPARE(texts(displayed()).size(), int(std::size(kCtColumns)));
        QCOMPARE(texts(displayed()).front(), QLatin1String(kCtColumns[0]));
    }

    // "Dose RP" is a prefix of "Dose RP Total": only the item chosen moves.
    void hideAndDisplayMoveExactlyTheSelected_data() {
        QTest::addColumn<bool>("fromDisplayed");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("display Dose RP") << false << QStringList{"Dose RP"} << false;
        QTest::newRow("display Dose RP by double-click") << false << QStringList{"Dose RP"} << true;
        QTest::newRow("hide Dose RP") << true << QStringList{"Dose RP"} << false;
        QTest::newRow("hide Dose RP by double-click") << true << QStringList{"Dose RP"} << true;
        // The labels are given against their order in the list on purpose: the moved items have to
        // arrive in list order, not in the order named here.
        QTest::newRow("hide two in list order") << true << QStringList{"Dose RP", "PatientID"} << false;
    }
    void hideAndDisplayMoveExactlyTheSelected() {
        QFETCH(bool, fromDisplayed);
        QFETCH(QStringList, selected);
        QFETCH(bool, doubleClick);
        const SrType type = SrType::ProjectionXray;
        QStringList shown = dictionaryLabels(type);
        // For the display cases both similar labels are taken out of the displayed columns, so
        // that both start in the hidden list. removeAll compares whole strings and therefore needs
        // two calls.
        if (!fromDisplayed) {
            shown.removeAll(QStringLiteral("Dose RP Total"));
            shown.removeAll(QStringLiteral("Dose RP"));
        }
        m_config->setColumns(type, columnsFrom(type, shown));
        SelectSrType(type);
        open();
        CDragListBoxEx* from = fromDisplayed ? displayed() : hidden();
        CDragListBoxEx* to = fromDisplayed ? hidden() : displayed();
        const QStringList before = texts(from);
        // This precondition gives the test its point. With the longer label further up, a search
        // by prefix from the top would find "Dose RP Total" first and move the wrong item.
        QVERIFY(before.indexOf(QStringLiteral("Dose RP Total")) < before.indexOf(QStringLiteral("Dose RP")));
        const int targetCount = to->count();

        QList<int> rows;
        for (const QString& label : selected)
            rows << static_cast<int>(before.indexOf(label));
        // selectRows needs ascending rows, and the expected result is built from them in list
        // order.
        std::sort(rows.begin(), rows.end());
        // The list may be longer than its viewport, and a click on a row outside it would hit
        // nothing.
        from->scrollToItem(from->item(rows.front()));
        if (doubleClick) {
            // As the platform delivers it: click, press, double-click, release.
            const QPoint point = centreOf(from, rows.front());
            QTest::mouseClick(from->viewport(), Qt::LeftButton, Qt::NoModifier, point);
            QTest::mousePress(from->viewport(), Qt::LeftButton, Qt::NoModifier, point);
            QTest::mouseDClick(from->viewport(), Qt::LeftButton, Qt::NoModifier, point);
            QTest::mouseRelease(from->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        } else {
            selectRows(from, rows);
            button(fromDisplayed ? "hideButton" : "displayButton")->click();
        }

        QStringList expectedMoved;
        for (int row : rows)
            expectedMoved << before[row];
        // Moved items are appended, so everything from the old count on has to be exactly the
        // moved labels.
        QCOMPARE(texts(to).mid(targetCount), expectedMoved);
        // The source list loses as many items as were chosen. The next two checks show that it was
        // the right one of the two similar labels.
        QCOMPARE(from->count(), before.size() - rows.size());
        QVERIFY(texts(from).contains(QStringLiteral("Dose RP Total")));
        QVERIFY(!texts(from).contains(QStringLiteral("Dose RP")));
    }

    void displayAllShowsTheWholeDictionary_data() {
        QTest::addColumn<QString>("radioName");
        QTest::addColumn<int>("type");
        QTest::newRow("CT") << "ctRadio" << int(SrType::Ct);
        QTest::newRow("projection") << "projectionRadio" << int(SrType::ProjectionXray);
    }
    // Both types start with hidden columns, which the count before the click confirms. Without
    // that, the button could do nothing and the test would still pass.
    void displayAllShowsTheWholeDictionary() {
        QFETCH(QString, radioName);
        QFETCH(int, type);
        const SrType srType = static_cast<SrType>(type);
        m_config->setColumns(SrType::ProjectionXray, columnsFrom(SrType::ProjectionXray, {"Dose RP"}));
        open();
        QTest::mouseClick(radio(radioName.toLatin1().constData()), Qt::LeftButton);
        QVERIFY(hidden()->count() > 0);
        QTest::mouseClick(button("displayAllButton"), Qt::LeftButton);
        // Columns displayed before do not stay in front: the list takes the order of the
        // dictionary.
        QCOMPARE(texts(displayed()), dictionaryLabels(srType));
        QCOMPARE(hidden()->count(), 0);
        QCOMPARE(GetCurrentSrType(), srType);
    }

    void okStoresAndCancelDoesNot_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("hideAll");
        QTest::newRow("OK") << true << false;
        // An empty column list is a valid result and has to be stored as such, not replaced by the
        // old columns.
        QTest::newRow("OK with every item hidden") << true << true;
        QTest::newRow("Cancel") << false << false;
    }
    // The edit is made for projection X-ray while the dialog opened on CT, so the test also shows
    // that OK stores the type being edited and leaves the others alone.
    void okStoresAndCancelDoesNot() {
        QFETCH(bool, ok);
        QFETCH(bool, hideAll);
        // Taken before the dialog exists, these are the values that Cancel has to leave in place.
        const QStringList projectionBefore = configuredLabels(*m_config, SrType::ProjectionXray);
        const QStringList mammographyBefore = configuredLabels(*m_config, SrType::Mammography);
        open();
        QTest::mouseClick(radio("projectionRadio"), Qt::LeftButton);
        if (hideAll) {
            displayed()->selectAll();
        } else {
            selectRows(displayed(), {0, 2});
        }
        button("hideButton")->click();
        // A reordered list is stored in its new order.
        if (!hideAll) {
            // With rows 0 and 2 hidden, the list starts with former rows 1, 3, 4 and 5. Row 3 is
            // therefore former row 5, and dropping it above row 0 gives 5, 1, 3, 4 and then the
            // rest.
            selectRows(displayed(), {3});
            dragTo(displayed(), 3, aboveMiddleOf(displayed(), 0));
            QTest::mouseRelease(displayed()->viewport(), Qt::LeftButton, Qt::NoModifier,
                                aboveMiddleOf(displayed(), 0));
        }
        // The expected value is read from the list itself: this test is about storing, while the
        // order after a drop is checked in its own test.
        const QStringList edited = texts(displayed());
        QCOMPARE(edited.isEmpty(), hideAll);

        QTest::mouseClick(button(ok ? "okButton" : "cancelButton"), Qt::LeftButton);
        QVERIFY(!dialog().isVisible());
        QCOMPARE(dialog().result(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(configuredLabels(*m_config, SrType::ProjectionXray), ok ? edited : projectionBefore);
        // The stored set keeps its type even when it is empty and no column could tell it.
        QCOMPARE(m_config->columnsOf(SrType::ProjectionXray).GetSrType(), SrType::ProjectionXray);
        QCOMPARE(configuredLabels(*m_config, SrType::Mammography), mammographyBefore);
        QCOMPARE(configuredLabels(*m_config, SrType::Ct).size(), int(std::size(kCtColumns)));
    }

    // In the first case rows 1 and 3 move to the front and 0, 2, 4, 5 close up behind them. In the
    // second the insertion point is row 4, but the two rows taken from above it shift it to 2, so
    // the moved rows end up at 2 and 3.
    void dropReordersAndKeepsTheMovedSelected_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("target");   // "before N", "below last", "below list"
        QTest::addColumn<QList<int>>("order"); // former rows in their new order
        QTest::addColumn<QList<int>>("selectedAfter");
        QTest::newRow("1 and 3 before 0")
            << QList<int>{1, 3} << "before 0" << QList<int>{1, 3, 0, 2, 4, 5} << QList<int>{0, 1};
        QTest::newRow("0 and 2 before 4")
            << QList<int>{0, 2} << "before 4" << QList<int>{1, 3, 0, 2, 4, 5} << QList<int>{2, 3};
        QTest::newRow("1 and 3 below the last item")
            << QList<int>{1, 3} << "below last" << QList<int>{0, 2, 4, 5, 1, 3} << QList<int>{4, 5};
        QTest::newRow("0 and 4 below the list")
            << QList<int>{0, 4} << "below list" << QList<int>{1, 2, 3, 5, 0, 4} << QList<int>{4, 5};
        QTest::newRow("single item 5 before 2")
            << QList<int>{5} << "before 2" << QList<int>{0, 1, 5, 2, 3, 4} << QList<int>{2};
    }
    void dropReordersAndKeepsTheMovedSelected() {
        QFETCH(QList<int>, selected);
        QFETCH(QString, target);
        QFETCH(QList<int>, order);
        QFETCH(QList<int>, selectedAfter);
        open();
        CDragListBoxEx* list = displayed();
        const QStringList before = texts(list);
        // The expected orders name six rows, so another column count would make them meaningless.
        QCOMPARE(before.size(), 6);
        selectRows(list, selected);

        // The digit follows "before ", which is 7 characters long. The two other targets lie 3
        // pixels under the last item, where the list is empty, and 30 pixels under the viewport,
        // and both mean the end of the list.
        QPoint point;
        if (target.startsWith(QLatin1String("before ")))
            point = aboveMiddleOf(list, target.mid(7).toInt());
        else if (target == QLatin1String("below last"))
            point = list->visualItemRect(list->item(5)).bottomLeft() + QPoint(10, 3);
        else
            point = QPoint(10, list->viewport()->height() + 30);
        // The drag starts on an item that is already selected. Such a press keeps the whole
        // selection, so all selected rows travel together.
        dragTo(list, selected.back(), point);
        // Checked before the release, this proves that the moves started a drag and the release is
        // a drop.
        QCOMPARE(list->dragState(), CDragListBoxEx::DragState::Dragging);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, point);

        QStringList expected;
        for (int row : order)
            expected << before[row];
        QCOMPARE(texts(list), expected);
        QCOMPARE(selectedRows(list), selectedAfter);
        QCOMPARE(list->dragState(), CDragListBoxEx::DragState::Idle);
        // An insertion index of -1 means that there is no insertion point.
        QCOMPARE(list->insertionIndex(), -1);
        QCOMPARE(hidden()->count(), dictionaryLabels(SrType::Ct).size() - 6);
    }

    void escapeCancelsTheDrag() {
        open();
        CDragListBoxEx* list = displayed();
        const QStringList before = texts(list);
        selectRows(list, {1, 3});
        const QPoint point = aboveMiddleOf(list, 0);
        dragTo(list, 3, point);
        // The drag has a target at this point, so a release without Escape would reorder the list.
        QCOMPARE(list->insertionIndex(), 0);
        // QDialog closes on Escape. The list has to consume the key while it drags, or cancelling
        // a drag would also discard the whole dialog.
        QTest::keyClick(list, Qt::Key_Escape);
        QCOMPARE(list->dragState(), CDragListBoxEx::DragState::Idle);
        QVERIFY2(dialog().isVisible(), "Escape during a drag closed the dialog");
        // The button is still down after Escape. Its release must not drop the items or collapse
        // the selection to the one under the pointer.
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QCOMPARE(texts(list), before);
        QCOMPARE(selectedRows(list), (QList<int>{1, 3}));
        // A drag cursor left on the application's override stack would stay after the drag, over
        // every window.
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void clickWithoutDragSelectsOnlyThatItem() {
        open();
        CDragListBoxEx* list = displayed();
        selectRows(list, {1, 2, 4});
        QWidget* viewport = list->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(list, 2));
        // The press alone keeps the selection, so that it can be dragged.
        QCOMPARE(selectedRows(list), (QList<int>{1, 2, 4}));
        // One pixel is less than the drag distance, so this remains a click, and its release
        // reduces the selection to the item pressed.
        QTest::mouseMove(viewport, centreOf(list, 2) + QPoint(1, 0));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(list, 2) + QPoint(1, 0));
        QCOMPARE(selectedRows(list), QList<int>{2});
    }

    // The lists share one selection between them. It has to move with the focus however the focus
    // arrives, so one direction uses the mouse reason and the other the Tab reason.
    void focusDeselectsTheOtherList() {
        open();
        click(displayed(), 1);
        QCOMPARE(displayed()->selectedItems().size(), 1);
        hidden()->setFocus(Qt::MouseFocusReason);
        QVERIFY(displayed()->selectedItems().isEmpty());
        click(hidden(), 0);
        QCOMPARE(hidden()->selectedItems().size(), 1);
        displayed()->setFocus(Qt::TabFocusReason);
        QVERIFY(hidden()->selectedItems().isEmpty());
    }

    // The timer's ticks are delivered by hand: the test does not wait.
    void dragNearAnEdgeScrolls() {
        open();
        CDragListBoxEx* list = hidden();
        // Two scroll steps are needed below. The list scrolls by items, so the range counts rows.
        QVERIFY(list->verticalScrollBar()->maximum() >= 2);
        auto* timer = list->findChild<QTimer*>(QStringLiteral("autoScrollTimer"));
        QVERIFY(timer);
        // A signal can be invoked by name through the meta-object, which runs the connected slots
        // at once and without waiting for the interval.
        const auto tick = [timer] { QVERIFY(QMetaObject::invokeMethod(timer, "timeout")); };
        const QString moved = list->item(0)->text();
        selectRows(list, {0});
        const QPoint middle = centreOf(list, 3);
        dragTo(list, 0, middle);
        // Far from both edges even a tick must not scroll, and the timer is not running.
        tick();
        QCOMPARE(list->topIndex(), 0);
        QVERIFY(!timer->isActive());

        const QPoint nearBottom(middle.x(), list->viewport()->height() - 2);
        QTest::mouseMove(list->viewport(), nearBottom);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 50);
        // Two ticks move the list by two rows, from top index 0 to 2.
        tick();
        tick();
        QCOMPARE(list->topIndex(), 2);
        // The pointer has not moved, but other rows have come under it, so the insertion point has
        // to be worked out again on every scroll.
        QCOMPARE(list->insertionIndex(), list->insertionIndexAt(nearBottom));
        QVERIFY(list->insertionIndex() > 2);

        const QPoint nearTop(middle.x(), 2);
        QTest::mouseMove(list->viewport(), nearTop);
        // One tick goes back from top row 2 to 1, and the insertion point is then in front of that
        // first visible row.
        tick();
        QCOMPARE(list->topIndex(), 1);
        QCOMPARE(list->insertionIndex(), 1);
        QTest::mouseMove(list->viewport(), middle);
        // The point was the centre of row 3 when the list was unscrolled. With top row 1 it lies
        // on row 4, which is why the target is read again here instead of being assumed.
        const int target = list->insertionIndex();
        QVERIFY(target > 2);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
        // A timer that survived the drop would go on scrolling the list.
        QVERIFY(!timer->isActive());
        // Taken from above the insertion point, so one row higher.
        QCOMPARE(list->item(target - 1)->text(), moved);
        QCOMPARE(list->topIndex(), 1);
    }

    void markerIsDrawnBetweenTheItems() {
        open();
        CDragListBoxEx* list = displayed();
        selectRows(list, {4});
        dragTo(list, 4, aboveMiddleOf(list, 2));
        QCOMPARE(list->insertionIndex(), 2);

        QWidget* viewport = list->viewport();
        // The picture is taken of the whole dialog, so positions in the viewport have to be moved
        // by its origin first.
        const QPoint origin = viewport->mapTo(&dialog(), QPoint(0, 0));
        const int y = origin.y() + list->visualItemRect(list->item(2)).top();
        const int left = origin.x();
        const int right = origin.x() + viewport->width() - 1;
        QImage image = dialog().grab().toImage();
        // Equal sizes mean a pixel ratio of 1, so widget coordinates can be used as image
        // coordinates.
        QCOMPARE(image.size(), dialog().size());
        // The line is dotted, so only part of its pixels are red. A third of the width is enough
        // to tell it from a stray mark.
        QVERIFY2(redPixelsInRow(image, y, left, right) > viewport->width() / 3, "no dotted line");
        // The arrowheads lie in the 6 pixels beside the viewport, outside the area the list's
        // items are drawn in. Cancelling the drag has to clear them there too, which the last
        // check covers.
        QVERIFY2(redPixelsInRow(image, y, left - 6, left - 1) >= 4, "no left arrowhead");
        QVERIFY2(redPixelsInRow(image, y, right + 1, right + 6) >= 4, "no right arrowhead");
        // Nothing red above or below the line inside the list.
        QCOMPARE(redPixelsInRow(image, y - 3, left, right), 0);
        QCOMPARE(redPixelsInRow(image, y + 3, left, right), 0);

        QTest::keyClick(list, Qt::Key_Escape);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, aboveMiddleOf(list, 2));
        image = dialog().grab().toImage();
        QCOMPARE(redPixelsInRow(image, y, left - 6, right + 6), 0);
    }
};

QTEST_MAIN(ColumnConfigDialogTest)
#include "ColumnConfigDialogTest.moc"
