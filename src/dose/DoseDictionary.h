// The three fixed dose attribute dictionaries and the lookups on the
// dictionary of the current report type. Every lookup is a scan in table
// order returning the first match: the order is the default column order.
#pragma once

#include "dose/DoseAttribute.h"
#include "dose/SrType.h"

#include <span>
#include <string_view>

// The whole dictionary of a report type; empty for None or an unknown code.
std::span<const DoseAttribute> DictionaryOf(SrType type);
// The dictionary of the current report type.
std::span<const DoseAttribute> CurrentDictionary();

int GetAttributeCount();
const DoseAttribute* GetAttribute(int index);
// Display name first, then name, both ignoring ASCII letter case.
const DoseAttribute* FindAttributeByName(std::string_view text, KindFilter kind);
const DoseAttribute* FindAttributeByKey(AttributeKey key, KindFilter kind);
// The same in the dictionary of the given type, whatever type is current.
const DoseAttribute* FindAttributeByName(std::string_view text, KindFilter kind, SrType type);
const DoseAttribute* FindAttributeByKey(AttributeKey key, KindFilter kind, SrType type);
// Items with these concept codes are matched by meaning: vendors code the
// procedure context either way (G-C232 or G-C32C, SRT). Exact comparison.
bool IsProcedureContextCode(std::string_view codeValue, std::string_view codingScheme);
