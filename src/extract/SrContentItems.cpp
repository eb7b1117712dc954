/*
 * Flattens the content tree of a structured report into a list of items in document order, with
 * their texts packed into one string and addressed by offset. ReadDataSet walks the nested content
 * sequences directly and gives up, empty, at the first item that breaks a rule; ReadDocumentTree
 * takes the same fields from a tree DCMTK has built. Both clear first and append through addItem,
 * a parent before its children, so a parent index points backwards in the list. Equality compares
 * by content, so the results of the two paths can be set against each other.
 */
#include "extract/SrContentItems.h"

#include "extract/DoseSrReader.h"
#include "extract/SrItemRules.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmsr/dsrcodtn.h>
#include <dcmtk/dcmsr/dsrdattn.h>
#include <dcmtk/dcmsr/dsrdncsr.h>
#include <dcmtk/dcmsr/dsrdoctr.h>
#include <dcmtk/dcmsr/dsrdtitn.h>
#include <dcmtk/dcmsr/dsrnumtn.h>
#include <dcmtk/dcmsr/dsrpnmtn.h>
#include <dcmtk/dcmsr/dsrtextn.h>
#include <dcmtk/dcmsr/dsrtimtn.h>
#include <dcmtk/dcmsr/dsruidtn.h>

#include <limits>

namespace {

// Joins the two halves of a tag into one number that can serve as a case label: group 0x0040 with
// element 0xA010 gives 0x0040A010.
constexpr std::uint32_t packed(std::uint16_t group, std::uint16_t element) {
    return (std::uint32_t(group) << 16) | element;
}

// The elements of one item the reader looks at, found in one pass.
struct Elements {
    DcmElement* relationshipType = nullptr;
    DcmElement* valueType = nullptr;
    DcmElement* conceptName = nullptr;
    DcmElement* content = nullptr;
    DcmElement* continuity = nullptr;
    DcmElement* text = nullptr;
    DcmElement* dateTime = nullptr;
    DcmElement* date = nullptr;
    DcmElement* time = nullptr;
    DcmElement* personName = nullptr;
    DcmElement* uid = nullptr;
    DcmElement* conceptCode = nullptr;
    DcmElement* measured = nullptr;
    DcmElement* numericValue = nullptr;
    DcmElement* units = nullptr;
    DcmElement* codeValue = nullptr;
    DcmElement* codingScheme = nullptr;
    DcmElement* codingSchemeVersion = nullptr;
    DcmElement* codeMeaning = nullptr;
    // Present: the reader cannot take the item as it is (references by
    // identifier, other forms of code values and measured values).
    bool other = false;
};

// Walks the item once instead of searching it per tag. A field stays null when its element is
// absent, and the pointers belong to the item, so they hold only as long as it does. VR and value
// are not looked at here; the code that uses a field tests them.
Elements elementsOf(DcmItem& item) {
    Elements found;
    for (DcmObject* object = item.nextInContainer(nullptr); object; object = item.nextInContainer(object)) {
        auto* element = static_cast<DcmElement*>(object);
        switch (packed(object->getGTag(), object->getETag())) {
        case packed(0x0040, 0xA010): // RelationshipType
            found.relationshipType = element;
            break;
        case packed(0x0040, 0xA040): // ValueType
            found.valueType = element;
            break;
        case packed(0x0040, 0xA043): // ConceptNameCodeSequence
            found.conceptName = element;
            break;
        case packed(0x0040, 0xA730): // ContentSequence
            found.content = element;
            break;
        case packed(0x0040, 0xA050): // ContinuityOfContent
            found.continuity = element;
            break;
        case packed(0x0040, 0xA160): // TextValue
            found.text = element;
            break;
        case packed(0x0040, 0xA120): // DateTime
            found.dateTime = element;
            break;
        case packed(0x0040, 0xA121): // Date
            found.date = element;
            break;
        case packed(0x0040, 0xA122): // Time
            found.time = element;
            break;
        case packed(0x0040, 0xA123): // PersonName
            found.personName = element;
            break;
        case packed(0x0040, 0xA124): // UID
            found.uid = element;
            break;
        case packed(0x0040, 0xA168): // ConceptCodeSequence
            found.conceptCode = element;
            break;
        case packed(0x0040, 0xA300): // MeasuredValueSequence
            found.measured = element;
            break;
        case packed(0x0040, 0xA30A): // NumericValue
            found.numericValue = element;
            break;
        case packed(0x0040, 0x08EA): // MeasurementUnitsCodeSequence
            found.units = element;
            break;
        case packed(0x0008, 0x0100): // CodeValue
            found.codeValue = element;
            break;
        case packed(0x0008, 0x0102): // CodingSchemeDesignator
            found.codingScheme = element;
            break;
        case packed(0x0008, 0x0103): // CodingSchemeVersion
            found.codingSchemeVersion = element;
            break;
        case packed(0x0008, 0x0104): // CodeMeaning
            found.codeMeaning = element;
            break;
        default:
            if (isSrOtherFormElement(object->getGTag(), object->getETag()))
                found.other = true;
            break;
        }
    }
    return found;
}

bool passesVr(DcmEVR vr, const OFString& text) {
    return passesSrVr(vr, std::string_view(text.c_str(), text.size()));
}

// The one value of a string element as DCMTK's SR reader takes it (its
// first value, normalised); false when it is absent, of another VR, empty,
// or not one valid value of its VR.
bool valueOf(DcmElement* element, DcmEVR vr, OFString& text) {
    // An empty element counts 0 values and a short string such as A\B counts 2, so both are
    // refused here and the read of the first value below drops nothing.
    if (!element || element->ident() != vr || element->getVM() != 1)
        return false;
    if (element->getOFString(text, 0).bad() || text.empty())
        return false;
    return passesVr(vr, text);
}

// The only item of a sequence element, or null.
DcmItem* onlyItemOf(DcmElement* element) {
    if (!element || element->ident() != EVR_SQ)
        return nullptr;
    auto* sequence = static_cast<DcmSequenceOfItems*>(element);
    if (sequence->card() != 1)
        return nullptr;
    return sequence->getItem(0);
}

struct Code {
    OFString value, scheme, meaning;
};

// A code sequence of one complete, valid code.
bool codeOf(DcmElement* element, Code& code) {
    DcmItem* item = onlyItemOf(element);
    if (!item)
        return false;
    const Elements found = elementsOf(*item);
    // A long or URN code value sets the flag, and such a code is refused even if an ordinary code
    // value stands beside it.
    if (found.other)
        return false;
    // The version is optional and is not kept: absent or of zero length it passes, with content it
    // must be one valid SH value. A wrong VR is refused even when empty.
    if (found.codingSchemeVersion) {
        OFString version;
        if (found.codingSchemeVersion->ident() != EVR_SH ||
            (found.codingSchemeVersion->getLength() > 0 &&
             !valueOf(found.codingSchemeVersion, EVR_SH, version)))
            return false;
    }
    // Stops at the first text that fails, so code may be partly filled after false and must be
    // used on true alone.
    return valueOf(found.codeValue, EVR_SH, code.value) && valueOf(found.codingScheme, EVR_SH, code.scheme) &&
           valueOf(found.codeMeaning, EVR_LO, code.meaning);
}

using ValueKind = SrValueKind;

ValueKind valueKindOf(const OFString& term) {
    return srValueKindOf(std::string_view(term.c_str(), term.size()));
}

bool isRelationshipType(const OFString& term) {
    return isSrRelationshipType(std::string_view(term.c_str(), term.size()));
}

bool validContinuity(DcmElement* element) {
    OFString continuity;
    return valueOf(element, EVR_CS, continuity) &&
           isSrContinuity(std::string_view(continuity.c_str(), continuity.size()));
}

// The value text of a well-formed item; false when the item is not one.
bool valueTextOf(ValueKind kind, const Elements& found, std::string& value) {
    OFString text;
    value.clear();
    switch (kind) {
    case ValueKind::Container:
        return validContinuity(found.continuity);
    case ValueKind::Text:
        if (!valueOf(found.text, EVR_UT, text))
            return false;
        break;
    case ValueKind::DateTime:
        if (!valueOf(found.dateTime, EVR_DT, text))
            return false;
        break;
    case ValueKind::Date:
        if (!valueOf(found.date, EVR_DA, text))
            return false;
        break;
    case ValueKind::Time:
        if (!valueOf(found.time, EVR_TM, text))
            return false;
        break;
    case ValueKind::UidRef:
        if (!valueOf(found.uid, EVR_UI, text))
            return false;
        break;
    case ValueKind::PName:
        if (!valueOf(found.personName, EVR_PN, text))
            return false;
        break;
    case ValueKind::Code: {
        Code code;
        if (!codeOf(found.conceptCode, code))
            return false;
        // Code and Num set value themselves and return, because the shared assignment after the
        // switch copies text, which a code leaves empty and a number leaves without its unit.
        value.assign(code.meaning.c_str(), code.meaning.size());
        return true;
    }
    case ValueKind::Num: {
        // The number and its unit sit one level down, in the single item of the measured value
        // sequence, so that item is scanned anew; a NUM item whose sequence is empty is therefore
        // refused.
        DcmItem* measured = onlyItemOf(found.measured);
        if (!measured)
            return false;
        const Elements inner = elementsOf(*measured);
        Code unit;
        if (inner.other || !valueOf(inner.numericValue, EVR_DS, text) || !codeOf(inner.units, unit))
            return false;
        value = DoseSrReader::NumericText(text.c_str(), unit.meaning.c_str());
        return true;
    }
    case ValueKind::Unknown:
        return false;
    }
    value.assign(text.c_str(), text.size());
    return true;
}

std::string_view viewOf(const OFString& text) {
    return std::string_view(text.c_str(), text.size());
}

// Date, time and person name values are taken as encoded, not converted.
template <typename Node> std::string stringOf(DSRDocumentTreeNode& node) {
    // The cast is unchecked, so Node must be the class that matches the node's value type; the
    // switch in valueTextOf sees to that.
    return static_cast<Node&>(node).getValue().c_str();
}

// The text of a tree node by value type; empty for types that carry no value.
std::string valueTextOf(DSRDocumentTreeNode& node) {
    switch (node.getValueType()) {
    case DSRTypes::VT_Text:
        return stringOf<DSRTextTreeNode>(node);
    case DSRTypes::VT_DateTime:
        return stringOf<DSRDateTimeTreeNode>(node);
    case DSRTypes::VT_Date:
        return stringOf<DSRDateTreeNode>(node);
    case DSRTypes::VT_Time:
        return stringOf<DSRTimeTreeNode>(node);
    case DSRTypes::VT_UIDRef:
        return stringOf<DSRUIDRefTreeNode>(node);
    case DSRTypes::VT_PName:
        return stringOf<DSRPNameTreeNode>(node);
    case DSRTypes::VT_Code:
        return static_cast<DSRCodeTreeNode&>(node).getCodeMeaning().c_str();
    case DSRTypes::VT_Num: {
        const auto& num = static_cast<DSRNumTreeNode&>(node);
        return DoseSrReader::NumericText(num.getNumericValue().c_str(),
                                         num.getMeasurementUnit().getCodeMeaning().c_str());
    }
    default:
        return {};
    }
}

} // namespace

void SrContentItems::Clear() {
    m_items.clear();
    // One NUL stays in place, so that offset 0 reads as the empty text.
    m_text.assign(1, '\0');
}

// An offset past the end gives an empty view. Otherwise the view runs to the next NUL, and it must
// not be kept across a change of m_text.
std::string_view SrContentItems::Text(std::uint32_t offset) const {
    if (offset >= m_text.size())
        return {};
    return std::string_view(m_text.data() + offset);
}

// Returns the offset at which the text was put. Empty texts share offset 0 and take no space.
// After Clear, adding CT gives offset 1 and then DCM gives 4, since CT takes two characters and a
// NUL.
std::uint32_t SrContentItems::add(std::string_view text) {
    if (text.empty())
        return 0;
    const auto offset = static_cast<std::uint32_t>(m_text.size());
    m_text.append(text);
    m_text.push_back('\0');
    return offset;
}

void SrContentItems::addItem(std::uint32_t level, std::int32_t parent, bool container,
                             std::string_view codeValue, std::string_view codingScheme,
                             std::string_view meaning, std::string_view value) {
    // An object never cleared has no leading NUL yet; without it the first text would land at
    // offset 0, which stands for the empty text.
    if (m_text.empty())
        m_text.assign(1, '\0');
    Item item;
    item.level = level;
    item.parent = parent;
    item.container = container;
    item.codeValue = add(codeValue);
    item.codingScheme = add(codingScheme);
    item.meaning = add(meaning);
    item.value = add(value);
    m_items.push_back(item);
}

bool SrContentItems::ReadDataSet(DcmItem& dataset) {
    Clear();
    const Elements root = elementsOf(dataset);
    OFString valueType;
    Code name;
    // The root is the data set itself, so no relationship type is asked of it, but it must be a
    // container with a valid concept name and continuity.
    if (!valueOf(root.valueType, EVR_CS, valueType) || valueType != "CONTAINER" ||
        !codeOf(root.conceptName, name) || !validContinuity(root.continuity)) {
        Clear();
        return false;
    }
    addItem(1, -1, true, viewOf(name.value), viewOf(name.scheme), viewOf(name.meaning), {});

    // Pre-order without recursion: each frame is a content sequence being read.
    struct Frame {
        DcmSequenceOfItems* sequence;
        // The item last read in this sequence, null before the first; the walk resumes from it
        // once the item's own children are done.
        DcmObject* previous;
        std::uint32_t level;
        std::int32_t parent;
    };
    std::vector<Frame> open;
    // An item without content is a leaf and passes, while content that is not a sequence fails the
    // whole read. An empty sequence is pushed and popped again on the next turn.
    auto enter = [&open](DcmElement* content, std::uint32_t level, std::size_t parent) {
        if (!content)
            return true;
        if (content->ident() != EVR_SQ)
            return false;
        open.push_back(
            {static_cast<DcmSequenceOfItems*>(content), nullptr, level, static_cast<std::int32_t>(parent)});
        return true;
    };
    bool ok = enter(root.content, 2, 0);
    OFString term;
    std::string value;
    while (ok && !open.empty()) {
        Frame& frame = open.back();
        DcmObject* next = frame.sequence->nextInContainer(frame.previous);
        if (!next) {
            open.pop_back();
            continue;
        }
        // Noted before enter can push: a push may move the stack's storage and leave frame
        // dangling, which is also why level and parent are copied out.
        frame.previous = next;
        const std::uint32_t level = frame.level;
        const std::int32_t parent = frame.parent;
        // The item test makes the cast below valid, and the level test keeps level + 1 from
        // wrapping to 0.
        if (next->ident() != EVR_item || level == std::numeric_limits<std::uint32_t>::max()) {
            ok = false;
            break;
        }
        const Elements found = elementsOf(*static_cast<DcmItem*>(next));
        // term serves twice: it holds the relationship type until that has been checked, then the
        // value type, so the order of these tests matters.
        if (found.other || !valueOf(found.relationshipType, EVR_CS, term) || !isRelationshipType(term) ||
            !valueOf(found.valueType, EVR_CS, term)) {
            ok = false;
            break;
        }
        const ValueKind kind = valueKindOf(term);
        if (!codeOf(found.conceptName, name) || !valueTextOf(kind, found, value)) {
            ok = false;
            break;
        }
        // Added before its children are entered, so its index is the last in the list and can be
        // handed to them as their parent.
        addItem(level, parent, kind == ValueKind::Container, viewOf(name.value), viewOf(name.scheme),
                viewOf(name.meaning), value);
        ok = enter(found.content, level + 1, m_items.size() - 1);
    }
    // Items read before the failure are dropped, so a false result never comes with a partial
    // list.
    if (!ok)
        Clear();
    return ok;
}

// Takes what DCMTK kept, without the checks of ReadDataSet; with no root node the list stays
// empty. The cursor goes down into children before the next sibling, which gives the same order as
// the direct read.
void SrContentItems::ReadDocumentTree(DSRDocumentTree& tree) {
    Clear();
    DSRDocumentTreeNodeCursor cursor;
    if (!tree.getCursorToRootNode(cursor) || !cursor.isValid())
        return;
    // The last item read at each level: the parent of the next one below it.
    std::vector<std::int32_t> lastAt;
    do {
        DSRDocumentTreeNode* node = cursor.getNode();
        if (!node)
            break;
        const auto level = static_cast<std::uint32_t>(cursor.getLevel());
        if (level == 0)
            break;
        // For levels 1, 2, 3, 2 the items 0 to 3 get the parents -1, 0, 1 and 0: the last one
        // looks up lastAt[0] and ignores the deeper entries.
        const std::int32_t parent = level >= 2 && lastAt.size() >= level - 1 ? lastAt[level - 2] : -1;
        const bool container = node->getValueType() == DSRTypes::VT_Container;
        const DSRCodedEntryValue& name = node->getConceptName();
        addItem(level, parent, container, viewOf(name.getCodeValue()),
                viewOf(name.getCodingSchemeDesignator()), viewOf(name.getCodeMeaning()),
                container ? std::string() : valueTextOf(*node));
        // Going back up shrinks the list and so forgets the branch just left: from level 3 to
        // level 2 the entry for level 3 goes.
        lastAt.resize(level);
        lastAt[level - 1] = static_cast<std::int32_t>(m_items.size() - 1);
    } while (cursor.iterate(OFTrue));
}

bool operator==(const SrContentItems& a, const SrContentItems& b) {
    if (a.m_items.size() != b.m_items.size())
        return false;
    for (std::size_t i = 0; i < a.m_items.size(); ++i) {
        const SrContentItems::Item& x = a.m_items[i];
        const SrContentItems::Item& y = b.m_items[i];
        // Offsets have meaning only within their own m_text, so the texts themselves are compared;
        // level and parent index together fix the shape of the tree.
        if (x.level != y.level || x.parent != y.parent || x.container != y.container ||
            a.Text(x.codeValue) != b.Text(y.codeValue) || a.Text(x.codingScheme) != b.Text(y.codingScheme) ||
            a.Text(x.meaning) != b.Text(y.meaning) || a.Text(x.value) != b.Text(y.value))
            return false;
    }
    return true;
}
