// Everything extracted from one X-Ray Radiation Dose SR document (or read
// back from a dose-report file): header and observer values here, rows and
// accumulated values in the two variants (CT, projection/mammography).
#pragma once

#include "dose/AttributeList.h"
#include "dose/DoseContainer.h"
#include "dose/DoseDictionary.h"
#include "dose/DoseRow.h"
#include "dose/SrType.h"
#include "dose/ValueMap.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QueryCriteria;

// Missing value in a position that exists.
inline constexpr const char* kMissingValue = " ";
// Fills the lines an event-level value does not have when its row has parts.
inline constexpr const char* kFakeLine = "fake_line";

class DoseReport {
public:
    // A report of the given type: its dictionary, and the documents it accepts.
    explicit DoseReport(SrType type);
    virtual ~DoseReport();
    DoseReport(const DoseReport&) = delete;
    DoseReport& operator=(const DoseReport&) = delete;

    virtual void Clear();
    virtual bool IsEmpty() const;
    // Whether a data set's content tree is read into the report (the variants), or only its
    // Dataset attributes and character set (the base).
    virtual bool ReadsContentTree() const { return false; }
    // A header value as the data set holds it, also an empty one.
    void SetHeaderValue(AttributeKey key, std::string_view text) { m_headerValues.Set(key, text); }
    // Texts of a report declared ISO 8859-1 (or nothing) that are UTF-8 make the whole report
    // a UTF-8 one; true when it was converted.
    virtual bool DecodeMislabelledUtf8() { return false; }
    virtual bool StoreValue(const DoseAttribute* attribute, std::string_view text);
    virtual bool RemoveRowByEventUid(std::string_view uid);
    virtual bool HasNoRows() const;
    virtual bool IsSingleTopogram() const;
    virtual bool InsertRowFirst(const DoseRow& row);
    // A copy of the first topogram row, owned by the caller.
    virtual std::unique_ptr<DoseRow> FindTopogramRow() const;
    virtual std::string GetPatientId() const;
    virtual std::string GetCharacterSet() const;
    virtual bool SetCharacterSet(std::string_view text);
    virtual void CopyHeader(const DoseReport& other);
    // Replaces list by the lines of one column; false when the key is not in
    // the current dictionary (list untouched).
    virtual bool GetValues(AttributeKey key, std::vector<std::string>& list) const;
    // The report's DoseInfo element of the dose-report file, in one line.
    virtual std::string ToXml() const;
    virtual bool HasNestedContent() const;
    virtual bool FinishDocument();
    // The lines a view of the report needs: the most lines GetValues gives for
    // an event-level column (when the view has one) or an accumulated one (when
    // it has one), at least one. Counted from the rows, without making a text.
    virtual int LineCount(bool eventColumns, bool accumulatedColumns) const;
    // The lines of GetValues, each followed by "||"; empty for an unknown key.
    virtual std::string GetJoinedValues(AttributeKey key) const;
    // True when the report fails the criteria (reasons are logged); false
    // for no criteria. May remove rows (CT topograms).
    virtual bool IsFilteredOut(const QueryCriteria* criteria);
    // Told by the content walk before the first value: the levels of the
    // document that the template's containers delimit. Values of such a
    // level outside its containers are not stored. Readers that cannot tell
    // (dose-report files) never call it, and the values alone decide.
    virtual void FollowContainers(DoseContainerSet present);
    // Containers open and close in document order, properly nested.
    virtual void BeginContainer(DoseContainer container);
    virtual void EndContainer(DoseContainer container);

    // The dictionary of the type the report was made for.
    std::span<const DoseAttribute> KnownAttributes() const { return DictionaryOf(m_knownType); }
    SrType KnownType() const { return m_knownType; }
    // Lookups in the report's own dictionary.
    const DoseAttribute* FindOwnAttribute(std::string_view name) const {
        return FindAttributeByName(name, AnyKind, m_knownType);
    }
    const DoseAttribute* FindOwnAttribute(AttributeKey key) const {
        return FindAttributeByKey(key, AnyKind, m_knownType);
    }

    const ValueMap& HeaderValues() const { return m_headerValues; }
    const ValueMap& ObserverValues() const { return m_observerValues; }

    // Set when de-duplication took rows of this report because a later report holds the same
    // events: its accumulated totals then count those events twice and must not be summed.
    void MarkRowsRemovedAsRepeats(bool removed = true) { m_rowsRemovedAsRepeats = removed; }
    bool RowsRemovedAsRepeats() const { return m_rowsRemovedAsRepeats; }

protected:
    // The DoseInfo element's opening, left open when the report has nested content (then also
    // without attributes), and its Observer_Context.
    void AppendDoseInfoStart(std::string& out) const;
    // The DoseInfo closing tag when the start left the element open.
    void AppendDoseInfoEnd(std::string& out) const;

    ValueMap m_headerValues;
    ValueMap m_observerValues;
    std::string m_characterSet;

private:
    // knownAttributes kept as the type it was filled for: the whole
    // dictionary of that type, in table order, without a copy per report.
    SrType m_knownType;
    bool m_rowsRemovedAsRepeats = false;
};
