#include "extract/SrItemRules.h"

#include <dcmtk/dcmdata/dcvrcs.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <dcmtk/dcmdata/dcvrds.h>
#include <dcmtk/dcmdata/dcvrdt.h>
#include <dcmtk/dcmdata/dcvrlo.h>
#include <dcmtk/dcmdata/dcvrpn.h>
#include <dcmtk/dcmdata/dcvrsh.h>
#include <dcmtk/dcmdata/dcvrtm.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmdata/dcvrut.h>

SrValueKind srValueKindOf(std::string_view term) {
    struct Term {
        std::string_view text;
        SrValueKind kind;
    };
    static constexpr Term kTerms[] = {
        {"CONTAINER", SrValueKind::Container}, {"TEXT", SrValueKind::Text},
        {"CODE", SrValueKind::Code},           {"NUM", SrValueKind::Num},
        {"DATETIME", SrValueKind::DateTime},   {"DATE", SrValueKind::Date},
        {"TIME", SrValueKind::Time},           {"UIDREF", SrValueKind::UidRef},
        {"PNAME", SrValueKind::PName},
    };
    for (const Term& known : kTerms)
        if (term == known.text)
            return known.kind;
    return SrValueKind::Unknown;
}

bool isSrRelationshipType(std::string_view term) {
    static constexpr std::string_view kTerms[] = {"CONTAINS",        "HAS OBS CONTEXT", "HAS ACQ CONTEXT",
                                                  "HAS CONCEPT MOD", "HAS PROPERTIES",  "INFERRED FROM",
                                                  "SELECTED FROM"};
    for (const std::string_view known : kTerms)
        if (term == known)
            return true;
    return false;
}

bool isSrContinuity(std::string_view term) {
    return term == "SEPARATE" || term == "CONTINUOUS";
}

bool passesSrVr(DcmEVR vr, std::string_view view) {
    const OFString text(view.data(), view.size());
    switch (vr) {
    case EVR_CS:
        return DcmCodeString::checkStringValue(text, "1").good();
    case EVR_SH:
        return DcmShortString::checkStringValue(text, "1").good();
    case EVR_LO:
        return DcmLongString::checkStringValue(text, "1").good();
    case EVR_DS:
        return DcmDecimalString::checkStringValue(text, "1").good();
    case EVR_DA:
        return DcmDate::checkStringValue(text, "1").good();
    case EVR_TM:
        return DcmTime::checkStringValue(text, "1").good();
    case EVR_DT:
        return DcmDateTime::checkStringValue(text, "1").good();
    case EVR_UI:
        return DcmUniqueIdentifier::checkStringValue(text, "1").good();
    case EVR_PN:
        return DcmPersonName::checkStringValue(text, "1").good();
    case EVR_UT:
        return DcmUnlimitedText::checkStringValue(text).good();
    default:
        return false;
    }
}
