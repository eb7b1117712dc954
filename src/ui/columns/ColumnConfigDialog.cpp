/*
 * Lets the user split the dose attributes of one report type into a displayed and a hidden list,
 * and stores the displayed ones, in list order, as that type's columns. The checked radio button
 * decides the type; loadLists() fills both lists from the stored columns and the type's
 * dictionary, and the buttons and double-clicks then move list items about. Nothing reaches the
 * configuration until accept() turns the labels of the displayed list back into attributes, so the
 * list widgets themselves hold the unsaved state.
 */
#include "ui/columns/ColumnConfigDialog.h"

#include "config/AppConfig.h"
#include "dose/AttributeList.h"
#include "dose/DoseDictionary.h"
#include "ui/columns/CDragListBoxEx.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

// Radio button index 0..2 in this order.
constexpr std::array<SrType, 3> kTypes = {SrType::Ct, SrType::ProjectionXray, SrType::Mammography};

QString labelOf(const DoseAttribute& attribute) {
    return QString::fromLatin1(attribute.GetLabel());
}

// Wide enough for the longest label of any dictionary.
int listWidth(const QFontMetrics& metrics) {
    int widest = 0;
    for (SrType type : kTypes)
        for (const DoseAttribute& attribute : DictionaryOf(type))
            widest = std::max(widest, metrics.horizontalAdvance(labelOf(attribute)));
    return widest + 40;
}

// Moves the selected items of one list, in their order, to the end of the other.
void moveSelected(CDragListBoxEx* from, CDragListBoxEx* to) {
    QList<QListWidgetItem*> moved;
    // Walks from the last row up because takeItem() shifts the rows below it; prepending restores
    // the original order. With rows 1 and 3 selected, 3 is taken first, then 1, and moved ends as
    // 1, 3. takeItem() hands the item to the caller and addItem() below gives it to the other
    // list, so a taken item must be added again or it leaks.
    for (int row = from->count() - 1; row >= 0; --row)
        if (from->item(row)->isSelected())
            moved.prepend(from->takeItem(row));
    for (QListWidgetItem* item : moved) {
        item->setSelected(false);
        to->addItem(item);
    }
    if (to->count() >= 2)
        to->scrollToBottom();
}

} // namespace

ColumnConfigDialog::ColumnConfigDialog(AppConfig& config, QWidget* parent)
    : QDialog(parent), m_config(config) {
    setWindowTitle(tr("Column Configuration"));

    auto* typeBox = new QGroupBox(tr("Please select dose SR type"), this);
    m_types = new QButtonGroup(this);
    auto* typeRow = new QHBoxLayout(typeBox);
    // The order must match kTypes: the loop below gives each button its index as id, and
    // editedType() uses the checked id to index kTypes.
    const char* typeLabels[] = {"Computed Tomography", "Projection X-Ray", "Mammography"};
    const char* typeNames[] = {"ctRadio", "projectionRadio", "mammographyRadio"};
    for (int index = 0; index < 3; ++index) {
        auto* radio = new QRadioButton(tr(typeLabels[index]), typeBox);
        radio->setObjectName(QString::fromLatin1(typeNames[index]));
        m_types->addButton(radio, index);
        typeRow->addWidget(radio);
    }
    typeRow->addStretch(1);

    m_displayedLabel = new QLabel(tr("Displayed item(s):"), this);
    m_hiddenLabel = new QLabel(tr("Hidden item(s):"), this);
    QFont bold = m_displayedLabel->font();
    bold.setBold(true);
    bold.setPointSize(10);
    m_displayedLabel->setFont(bold);
    m_hiddenLabel->setFont(bold);

    m_displayed = new CDragListBoxEx(this);
    m_displayed->setObjectName(QStringLiteral("displayedList"));
    m_hidden = new CDragListBoxEx(this);
    m_hidden->setObjectName(QStringLiteral("hiddenList"));
    const int width = listWidth(m_displayed->fontMetrics());
    for (CDragListBoxEx* list : {m_displayed, m_hidden}) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Row order is the column order that accept() stores, so the list must not sort itself.
        list->setSortingEnabled(false);
        list->setMinimumSize(width, m_displayed->fontMetrics().height() * 20);
    }
    m_displayedLabel->setBuddy(m_displayed);
    m_hiddenLabel->setBuddy(m_hidden);

    auto* hideButton = new QPushButton(QStringLiteral("-->"), this);
    hideButton->setObjectName(QStringLiteral("hideButton"));
    auto* displayButton = new QPushButton(QStringLiteral("<--"), this);
    displayButton->setObjectName(QStringLiteral("displayButton"));
    auto* displayAllButton = new QPushButton(tr("Display &All"), this);
    displayAllButton->setObjectName(QStringLiteral("displayAllButton"));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* okButton = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    QPushButton* cancelButton = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    auto* moveColumn = new QVBoxLayout;
    moveColumn->addStretch(1);
    moveColumn->addWidget(hideButton);
    moveColumn->addWidget(displayButton);
    moveColumn->addStretch(1);

    auto* grid = new QGridLayout;
    grid->addWidget(m_displayedLabel, 0, 0);
    grid->addWidget(m_hiddenLabel, 0, 2);
    grid->addWidget(m_displayed, 1, 0);
    grid->addLayout(moveColumn, 1, 1);
    grid->addWidget(m_hidden, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);

    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(displayAllButton);
    bottomRow->addStretch(1);
    bottomRow->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(typeBox);
    layout->addLayout(grid, 1);
    layout->addLayout(bottomRow);

    // Each call places its second widget right behind its first, so the calls have to follow the
    // chain from start to end.
    setTabOrder(m_types->button(2), m_displayed);
    setTabOrder(m_displayed, hideButton);
    setTabOrder(hideButton, displayButton);
    setTabOrder(displayButton, m_hidden);
    setTabOrder(m_hidden, displayAllButton);
    setTabOrder(displayAllButton, okButton);
    setTabOrder(okButton, cancelButton);

    connect(m_types, &QButtonGroup::idClicked, this, [this] { loadLists(); });
    connect(hideButton, &QPushButton::clicked, this, &ColumnConfigDialog::hideSelected);
    connect(displayButton, &QPushButton::clicked, this, &ColumnConfigDialog::displaySelected);
    connect(displayAllButton, &QPushButton::clicked, this, &ColumnConfigDialog::displayAll);
    connect(m_displayed, &QListWidget::itemDoubleClicked, this, &ColumnConfigDialog::hideSelected);
    connect(m_hidden, &QListWidget::itemDoubleClicked, this, &ColumnConfigDialog::displaySelected);
    // Entering one list clears the selection of the other. The move buttons are not lists, so
    // pressing one leaves the selection it works on.
    connect(m_displayed, &CDragListBoxEx::focusEntered, m_hidden, &QListWidget::clearSelection);
    connect(m_hidden, &CDragListBoxEx::focusEntered, m_displayed, &QListWidget::clearSelection);
    connect(buttons, &QDialogButtonBox::accepted, this, &ColumnConfigDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ColumnConfigDialog::reject);

    // Has to be read before loadLists(), which makes the checked type current. A type that kTypes
    // does not hold falls back to index 0, Ct.
    const auto current = std::find(kTypes.begin(), kTypes.end(), GetCurrentSrType());
    const int index = current == kTypes.end() ? 0 : static_cast<int>(current - kTypes.begin());
    // setChecked() does not emit idClicked, so the first fill needs the explicit call below.
    m_types->button(index)->setChecked(true);
    loadLists();
}

SrType ColumnConfigDialog::editedType() const {
    // checkedId() is -1 while no button is checked; Ct then stands in, which keeps the array index
    // within 0..2.
    const int index = m_types->checkedId();
    return index >= 0 ? kTypes[static_cast<std::size_t>(index)] : SrType::Ct;
}

// Rebuilds both lists from the stored columns, which drops moves made since the last fill that
// accept() has not stored. Displayed items come in stored order, hidden ones in dictionary order.
void ColumnConfigDialog::loadLists() {
    const SrType type = editedType();
    m_displayed->clear();
    m_hidden->clear();
    SelectSrType(type);
    const AttributeList& shown = m_config.columnsOf(type);
    for (const DoseAttribute* attribute : shown.Entries())
        m_displayed->addItem(labelOf(*attribute));
    // By the entry itself: a name shared by two entries (the plane of the
    // accumulated data and of an event) or an entry tied to its container is
    // otherwise listed as hidden while it is displayed.
    const auto& entries = shown.Entries();
    for (const DoseAttribute& attribute : DictionaryOf(type))
        if (std::find(entries.begin(), entries.end(), &attribute) == entries.end())
            m_hidden->addItem(labelOf(attribute));
}

// Works on the widgets alone: the configuration keeps its columns until OK. The items come in
// dictionary order, so an order the user had made is replaced.
void ColumnConfigDialog::displayAll() {
    const SrType type = editedType();
    m_displayed->clear();
    m_hidden->clear();
    SelectSrType(type);
    for (const DoseAttribute& attribute : DictionaryOf(type))
        m_displayed->addItem(labelOf(attribute));
}

void ColumnConfigDialog::hideSelected() {
    moveSelected(m_displayed, m_hidden);
}

void ColumnConfigDialog::displaySelected() {
    moveSelected(m_hidden, m_displayed);
}

// Walks the displayed list from top to bottom, so its row order becomes the column order; the
// hidden list is not read. The base accept() closes the dialog and comes last, when the columns
// are already in the configuration.
void ColumnConfigDialog::accept() {
    const SrType type = editedType();
    SelectSrType(type); // labels resolve in the current dictionary
    AttributeList columns;
    columns.SetSrType(type);
    for (int row = 0; row < m_displayed->count(); ++row)
        columns.Add(FindAttributeByName(m_displayed->item(row)->text().toLatin1().toStdString(), AnyKind));
    m_config.setColumns(type, columns);
    QDialog::accept();
}
