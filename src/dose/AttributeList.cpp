/*
 * Keeps dictionary entries as an ordered vector of plain pointers and searches it from front to
 * back, so the first match in list order wins. Copying a list copies the pointers, and both lists
 * then refer to the same entries. The report type is stored beside the entries and is not derived
 * from them.
 */
#include "dose/AttributeList.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"

const DoseAttribute* AttributeList::GetAt(int index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return m_entries[static_cast<std::size_t>(index)];
}

bool AttributeList::Add(const DoseAttribute* attribute) {
    if (!attribute)
        return false;
    m_entries.push_back(attribute);
    return true;
}

void AttributeList::CopyFrom(const AttributeList& other) {
    if (this == &other)
        return;
    m_entries = other.m_entries;
    m_type = other.m_type;
}

// Neither clears the list nor touches its type, unlike AssignDictionary; a second call would
// append every entry again. The loop binds by reference because the address stored must be that of
// the dictionary's own entry, not of a loop copy.
void AttributeList::FillWithAll() {
    const auto dictionary = CurrentDictionary();
    m_entries.reserve(m_entries.size() + dictionary.size());
    for (const DoseAttribute& entry : dictionary)
        m_entries.push_back(&entry);
}

void AttributeList::AssignDictionary(SrType type) {
    m_entries.clear();
    for (const DoseAttribute& entry : DictionaryOf(type))
        m_entries.push_back(&entry);
    m_type = type;
}

const DoseAttribute* AttributeList::FindByCode(std::string_view codeValue, std::string_view codingScheme,
                                               KindFilter kind) const {
    for (const DoseAttribute* entry : m_entries)
        if (entry->Matches(kind) && equalsIgnoringAsciiCase(entry->codeValue, codeValue) &&
            equalsIgnoringAsciiCase(entry->codingScheme, codingScheme))
            return entry;
    return nullptr;
}

const DoseAttribute* AttributeList::FindByName(std::string_view text, KindFilter kind,
                                               std::string_view container) const {
    for (const DoseAttribute* entry : m_entries) {
        if (!entry->Matches(kind) || !equalsIgnoringAsciiCase(entry->name, text))
            continue;
        // Entries of the same name are told apart by their container, so a name match in another
        // container does not end the search.
        if (container.empty() ? entry->container[0] == '\0'
                              : equalsIgnoringAsciiCase(entry->container, container))
            return entry;
    }
    return nullptr;
}
