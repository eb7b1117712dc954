// What a content item must hold to be read as it is, without the toolkit's
// repairs: the terms of its relationship and value type, and values that are
// one valid value of their VR. Shared by the readers of a data set's content
// sequences and of their encoded bytes.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cstdint>
#include <string_view>

enum class SrValueKind { Container, Text, Code, Num, DateTime, Date, Time, UidRef, PName, Unknown };

SrValueKind srValueKindOf(std::string_view term);
bool isSrRelationshipType(std::string_view term);
bool isSrContinuity(std::string_view term);
// Elements whose presence the toolkit's reader handles in ways a direct read
// does not follow: references by identifier, the other forms of code values
// and of measured values.
bool isSrOtherFormElement(std::uint16_t group, std::uint16_t element);
// The text is one valid value of the VR (CS, SH, LO, DS, DA, TM, DT, UI, PN
// or UT), as the toolkit's check of string values finds.
bool passesSrVr(DcmEVR vr, std::string_view text);
// The toolkit's check itself, each call taking its global lock.
bool passesSrVrByToolkit(DcmEVR vr, std::string_view text);
// Once the toolkit's per-character check is off: learns from its check the
// longest single value of each VR, so that passesSrVr decides without it.
void LearnSrVrLengthLimits();
