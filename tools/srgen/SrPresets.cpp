/*
 * Turns plain option structs into complete dose report trees for CT, projection and mammography.
 * Each make function fills an Items list in document order: the document context, the scope, the
 * accumulated totals, then one container per event, and reportRoot() closes the list and wraps it.
 * Optional values are strings or codes, and an empty one means that its item is left out of the
 * tree. Values are copied as given, with no unit conversion and no check that totals agree with
 * events. The default events and the topogram and scout presets supply ready sample values for
 * those options.
 */
#include "SrPresets.h"

#include <string>
#include <utility>

namespace {

SrCode dcm(const char* value, const char* meaning) {
    return {value, "DCM", meaning};
}

SrCode srt(const char* value, const char* meaning) {
    return {value, "SRT", meaning};
}

// Without a meaning the unit doubles as its own: ucum("mm") gives {"mm", "UCUM", "mm"}, while
// ucum("{ratio}", "ratio") keeps the braces out of the readable part.
SrCode ucum(const char* unit, const char* meaning = nullptr) {
    return {unit, "UCUM", meaning != nullptr ? meaning : unit};
}

// The scheme is ignored, so a code with only a scheme counts as absent. One with only a meaning
// counts as present and is written.
bool absent(const SrCode& code) {
    return code.value.empty() && code.meaning.empty();
}

// Collects the children of one container, dropping the optional items left empty.
class Items {
public:
    // Only the empty string is dropped; "0" is a value and gets its item. The other typed methods
    // follow the same rule and also return *this, so a chain of calls fixes the order of the
    // items.
    Items& num(SrCode name, const std::string& number, SrCode unit) {
        if (!number.empty()) {
            m_items.push_back(SrNode::num(std::move(name), number, std::move(unit)));
        }
        return *this;
    }
    Items& text(SrCode name, const std::string& value, SrRelation relation = SrRelation::Contains) {
        if (!value.empty()) {
            m_items.push_back(SrNode::textItem(std::move(name), value, relation));
        }
        return *this;
    }
    // Tests the value alone, so a missing value drops the item however complete its concept name
    // is.
    Items& code(SrCode name, const SrCode& value, SrRelation relation = SrRelation::Contains) {
        if (!absent(value)) {
            m_items.push_back(SrNode::codeItem(std::move(name), value, relation));
        }
        return *this;
    }
    Items& uid(SrCode name, const std::string& value, SrRelation relation = SrRelation::Contains) {
        if (!value.empty()) {
            m_items.push_back(SrNode::uid(std::move(name), value, relation));
        }
        return *this;
    }
    Items& dateTime(SrCode name, const std::string& value, SrRelation relation = SrRelation::Contains) {
        if (!value.empty()) {
            m_items.push_back(SrNode::dateTime(std::move(name), value, relation));
        }
        return *this;
    }
    // Appends without any check, even a container with no children. Callers that want an item to
    // be optional must decide before calling this.
    Items& node(SrNode item) {
        m_items.push_back(std::move(item));
        return *this;
    }
    // Moves the list out, so call it once, after the last item has been added. The object should
    // not be read afterwards.
    std::vector<SrNode> take() { return std::move(m_items); }

private:
    std::vector<SrNode> m_items;
};

// Derives the Yes or No flag from the presence of the value, not its size: "1000" gives Yes, "0"
// also gives Yes, and only "" gives No.
SrCode configured(const std::string& value) {
    return value.empty() ? srt("R-00339", "No") : srt("R-0038D", "Yes");
}

// A given UID wins; otherwise the zero-based index becomes a one-based suffix, so prefix "1.2" and
// index 0 give "1.2.1". The suffix counts positions, not generated UIDs: when the first event
// brings its own, the second still gets ".2".
std::string eventUid(const std::string& given, const std::string& prefix, size_t index) {
    return given.empty() ? prefix + "." + std::to_string(index + 1) : given;
}

// Procedure reported, observer context and scope of accumulation: the opening of every report.
void addDocumentContext(Items& items, const SrCode& procedure, const SrObserver& observer) {
    // Built by hand because it needs the intent as a child, which Items::code() cannot attach. It
    // is added through node(), so it appears even when the procedure code is empty.
    SrNode reported =
        SrNode::codeItem(dcm("121058", "Procedure reported"), procedure, SrRelation::HasConceptMod);
    reported.add(SrNode::codeItem(srt("G-C0E8", "Has Intent"), srt("R-408C3", "Diagnostic Intent"),
                                  SrRelation::HasConceptMod));
    items.node(std::move(reported));
    const SrRelation context = SrRelation::HasObsContext;
    // The observer type has a fixed value and is present in each report; the observer's own fields
    // drop out one by one when empty.
    items.code(dcm("121005", "Observer Type"), dcm("121007", "Device"), context)
        .uid(dcm("121012", "Device Observer UID"), observer.uid, context)
        .text(dcm("121013", "Device Observer Name"), observer.name, context)
        .text(dcm("121014", "Device Observer Manufacturer"), observer.manufacturer, context)
        .text(dcm("121015", "Device Observer Model Name"), observer.modelName, context)
        .text(dcm("121016", "Device Observer Serial Number"), observer.serialNumber, context)
        .text(dcm("121017", "Device Observer Physical Location during observation"),
              observer.physicalLocation, context);
}

// The scope item itself is unconditional. An empty study UID removes only its child, leaving a
// scope that names no study.
void addScope(Items& items, const std::string& studyUid) {
    SrNode scope = SrNode::codeItem(dcm("113705", "Scope of Accumulation"), dcm("113014", "Study"),
                                    SrRelation::HasObsContext);
    if (!studyUid.empty()) {
        scope.add(SrNode::uid(dcm("110180", "Study Instance UID"), studyUid, SrRelation::HasProperties));
    }
    items.node(std::move(scope));
}

// Shared by totals and events so that both label a plane with the same concept and relation. An
// absent plane adds nothing.
void addPlane(Items& items, const SrCode& plane) {
    items.code(dcm("113764", "Acquisition Plane"), plane, SrRelation::HasConceptMod);
}

// One container describes one filter. With only a type set, as for "No Filter", the container
// holds that single item and no material or thickness.
SrNode filterContainer(const SrXrayFilter& filter) {
    Items items;
    items.code(dcm("113772", "X-Ray Filter Type"), filter.type)
        .code(dcm("113757", "X-Ray Filter Material"), filter.material)
        .num(dcm("113758", "X-Ray Filter Thickness Minimum"), filter.thicknessMin, ucum("mm"))
        .num(dcm("113773", "X-Ray Filter Thickness Maximum"), filter.thicknessMax, ucum("mm"));
    return SrNode::container(dcm("113771", "X-Ray Filters"), items.take());
}

// Adds the source of dose information after the content passed in, so callers must have gathered
// their items before this. Anything added to the returned root comes after that item.
SrNode reportRoot(std::vector<SrNode> children) {
    children.push_back(SrNode::codeItem(dcm("113854", "Source of Dose Information"),
                                        dcm("113856", "Automated Data Collection")));
    return SrNode::container(dcm("113701", "X-Ray Radiation Dose Report"), std::move(children));
}

// A tube current and its maximum are separate values; neither is filled in from the other when one
// is empty.
SrNode ctSource(const SrCtSource& source) {
    Items items;
    items.text(dcm("113832", "Identification of the X-Ray Source"), source.id)
        .num(dcm("113733", "KVP"), source.kvp, ucum("kV"))
        .num(dcm("113833", "Maximum X-Ray Tube Current"), source.maxTubeCurrent, ucum("mA"))
        .num(dcm("113734", "X-Ray Tube Current"), source.tubeCurrent, ucum("mA"))
        .num(dcm("113834", "Exposure Time per Rotation"), source.exposureTimePerRotation, ucum("s"));
    return SrNode::container(dcm("113831", "CT X-Ray Source Parameters"), items.take());
}

// Works from the inside out: the parameter and dose containers are filled first, then placed among
// the outer items, so the order of code here is not the order in the tree. The UID arrives already
// resolved by eventUid().
SrNode ctAcquisition(const SrCtAcquisition& acquisition, const std::string& uid) {
    Items parameters;
    // The source count is computed from the list and is never empty, so this item is present even
    // with no sources, as "0". The other parameters vanish when empty. Exposure time is in seconds
    // here, while the projection and mammography events use milliseconds.
    parameters.num(dcm("113824", "Exposure Time"), acquisition.exposureTime, ucum("s"))
        .num(dcm("113825", "Scanning Length"), acquisition.scanningLength, ucum("mm"))
        .num(dcm("113826", "Nominal Single Collimation Width"), acquisition.singleCollimation, ucum("mm"))
        .num(dcm("113827", "Nominal Total Collimation Width"), acquisition.totalCollimation, ucum("mm"))
        .num(dcm("113828", "Pitch Factor"), acquisition.pitchFactor, ucum("{ratio}", "ratio"))
        .num(dcm("113823", "Number of X-Ray Sources"), std::to_string(acquisition.sources.size()),
             ucum("{X-Ray sources}", "X-Ray sources"));
    // The source containers follow the count, in list order, inside the same parameter container.
    for (const SrCtSource& source : acquisition.sources) {
        parameters.node(ctSource(source));
    }
    Items dose;
    dose.num(dcm("113830", "Mean CTDIvol"), acquisition.meanCtdiVol, ucum("mGy"))
        .code(dcm("113835", "CTDIw Phantom Type"), acquisition.phantom)
        .num(dcm("113838", "DLP"), acquisition.dlp, ucum("mGy.cm"));
    // One alert value is enough to write the block, and both flags are then stated. With a DLP
    // alert of "1000" and no CTDIvol alert, the flags read Yes and No and only the DLP value
    // follows. A reason without either value writes nothing.
    if (!acquisition.dlpAlertValue.empty() || !acquisition.ctdiVolAlertValue.empty()) {
        Items alert;
        alert.code(dcm("113901", "DLP Alert Value Configured"), configured(acquisition.dlpAlertValue))
            .code(dcm("113902", "CTDIvol Alert Value Configured"), configured(acquisition.ctdiVolAlertValue))
            .num(dcm("113903", "DLP Alert Value"), acquisition.dlpAlertValue, ucum("mGy.cm"))
            .num(dcm("113904", "CTDIvol Alert Value"), acquisition.ctdiVolAlertValue, ucum("mGy"))
            .text(dcm("113907", "Reason for Proceeding"), acquisition.alertReason);
        dose.node(SrNode::container(dcm("113900", "Dose Check Alert Details"), alert.take()));
    }
    // The reason text alone switches this block on. Its flags and the DLP notification value of
    // 500 mGy.cm are fixed, so they do not follow the acquisition's dose or its alert values.
    if (!acquisition.notificationReason.empty()) {
        Items notification;
        notification.code(dcm("113909", "DLP Notification Value Configured"), srt("R-0038D", "Yes"))
            .code(dcm("113910", "CTDIvol Notification Value Configured"), srt("R-00339", "No"))
            .num(dcm("113911", "DLP Notification Value"), "500", ucum("mGy.cm"))
            .text(dcm("113907", "Reason for Proceeding"), acquisition.notificationReason);
        dose.node(SrNode::container(dcm("113908", "Dose Check Notification Details"), notification.take()));
    }
    // The diameter is written beneath the estimate as what it was inferred from, so a diameter
    // without an estimate leaves no item.
    if (!acquisition.ssde.empty()) {
        SrNode ssde =
            SrNode::num(dcm("113930", "Size Specific Dose Estimate"), acquisition.ssde, ucum("mGy"));
        if (!acquisition.waterEquivalentDiameter.empty()) {
            ssde.add(SrNode::num(dcm("113980", "Water Equivalent Diameter"),
                                 acquisition.waterEquivalentDiameter, ucum("mm"), SrRelation::InferredFrom));
        }
        dose.node(std::move(ssde));
    }

    Items items;
    // The concept name of the procedure context is itself an option, unlike its neighbours, but
    // only the context value decides whether the item appears. Both containers are added even if
    // nearly empty.
    items.text(dcm("125203", "Acquisition Protocol"), acquisition.protocol)
        .code(dcm("123014", "Target Region"), acquisition.targetRegion)
        .code(dcm("113820", "CT Acquisition Type"), acquisition.acquisitionType)
        .code(acquisition.procedureContextConcept, acquisition.procedureContext)
        .uid(dcm("113769", "Irradiation Event UID"), uid)
        .node(SrNode::container(dcm("113822", "CT Acquisition Parameters"), parameters.take()))
        .node(SrNode::container(dcm("113829", "CT Dose"), dose.take()))
        .text(dcm("121106", "Comment"), acquisition.comment);
    return SrNode::container(dcm("113819", "CT Acquisition"), items.take());
}

// Makes one container per call, so a report on two planes needs two totals entries. Dose area
// products are expected in Gy.m2 and doses in Gy; a value in another unit would be written under
// the wrong label.
SrNode projectionTotals(const SrProjectionTotals& totals) {
    Items items;
    addPlane(items, totals.plane);
    items.num(dcm("113722", "Dose Area Product Total"), totals.dapTotal, ucum("Gy.m2"))
        .num(dcm("113725", "Dose (RP) Total"), totals.doseRpTotal, ucum("Gy"))
        .num(dcm("113726", "Fluoro Dose Area Product Total"), totals.fluoroDapTotal, ucum("Gy.m2"))
        .num(dcm("113728", "Fluoro Dose (RP) Total"), totals.fluoroDoseRpTotal, ucum("Gy"))
        .num(dcm("113730", "Total Fluoro Time"), totals.totalFluoroTime, ucum("s"))
        .num(dcm("113727", "Acquisition Dose Area Product Total"), totals.acquisitionDapTotal, ucum("Gy.m2"))
        .num(dcm("113729", "Acquisition Dose (RP) Total"), totals.acquisitionDoseRpTotal, ucum("Gy"))
        .num(dcm("113855", "Total Acquisition Time"), totals.totalAcquisitionTime, ucum("s"));
    return SrNode::container(dcm("113702", "Accumulated X-Ray Dose Data"), items.take());
}

// The plane and the UID tie an event to its totals and its identity; the rest are optional
// readings, kept in a fixed order whichever are present.
SrNode projectionEvent(const SrProjectionEvent& event, const std::string& uid,
                       const std::string& protocolScheme) {
    Items items;
    addPlane(items, event.plane);
    // The protocol's code value and meaning stay fixed and only the scheme comes from the options,
    // so a reader that compares whole codes sees a different concept when the scheme changes.
    items.dateTime(dcm("111526", "DateTime Started"), event.dateTimeStarted)
        .code(dcm("113721", "Irradiation Event Type"), event.eventType)
        .text({"125203", protocolScheme, "Acquisition Protocol"}, event.protocol)
        .code(dcm("113780", "Reference Point Definition"), event.referencePoint)
        .uid(dcm("113769", "Irradiation Event UID"), uid)
        .num(dcm("122130", "Dose Area Product"), event.dap, ucum("Gy.m2"))
        .num(dcm("113738", "Dose (RP)"), event.doseRp, ucum("Gy"))
        .num(dcm("112011", "Positioner Primary Angle"), event.primaryAngle, ucum("deg"))
        .num(dcm("112012", "Positioner Secondary Angle"), event.secondaryAngle, ucum("deg"));
    // Each filter keeps its own container, so its material and thicknesses cannot be mixed up with
    // those of another filter. They sit between the angles and the fluoro settings.
    for (const SrXrayFilter& filter : event.filters) {
        items.node(filterContainer(filter));
    }
    // Exposure time is in milliseconds but irradiation duration is in seconds: an event may hold
    // "249" for one and "4.0" for the other.
    items.code(dcm("113732", "Fluoro Mode"), event.fluoroMode)
        .num(dcm("113791", "Pulse Rate"), event.pulseRate, ucum("{pulse}/s", "pulse/s"))
        .num(dcm("113768", "Number of Pulses"), event.numberOfPulses, ucum("{pulses}", "pulses"))
        .num(dcm("113733", "KVP"), event.kvp, ucum("kV"))
        .num(dcm("113734", "X-Ray Tube Current"), event.tubeCurrent, ucum("mA"))
        .num(dcm("113735", "Exposure Time"), event.exposureTime, ucum("ms"))
        .num(dcm("113742", "Irradiation Duration"), event.irradiationDuration, ucum("s"))
        .num(dcm("113750", "Distance Source to Detector"), event.distanceSourceToDetector, ucum("mm"))
        .code(dcm("123014", "Target Region"), event.targetRegion)
        .text(dcm("121106", "Comment"), event.comment);
    return SrNode::container(dcm("113706", "Irradiation Event X-Ray Data"), items.take());
}

// Differs from a projection event in two ways: the laterality can sit in one of two places, and
// tube readings may repeat as sibling items under the same concept.
SrNode mammoEvent(const SrMammoEvent& event, const std::string& uid, const std::string& protocolScheme) {
    Items items;
    addPlane(items, event.plane);
    items.uid(dcm("113769", "Irradiation Event UID"), uid)
        .dateTime(dcm("111526", "DateTime Started"), event.dateTimeStarted)
        .code(dcm("113721", "Irradiation Event Type"), event.eventType)
        .text({"125203", protocolScheme, "Acquisition Protocol"}, event.protocol);
    // Decides where the laterality goes. The two branches below exclude each other, so it is
    // written at most once per event.
    const bool onTargetRegion = event.lateralityPlace == SrLateralityPlace::TargetRegion;
    // Makes a new node on each call and refers to the event, so it must not outlive this function.
    const auto lateralityOf = [&event] {
        return SrNode::codeItem(srt("G-C171", "Laterality"), event.laterality, SrRelation::HasConceptMod);
    };
    // Any place other than the target region puts the laterality under a Breast structure item,
    // ahead of the view. Without a laterality, that structure item is left out too.
    if (!absent(event.laterality) && !onTargetRegion) {
        items.node(SrNode::codeItem(srt("T-D0005", "Anatomical structure"), srt("T-04000", "Breast"))
                       .add(lateralityOf()));
    }
    items.code(dcm("111031", "Image View"), event.view);
    // The region may stand without a laterality, but a laterality placed here depends on the
    // region: when the region is absent, neither is written.
    if (!absent(event.targetRegion)) {
        SrNode region = SrNode::codeItem(dcm("123014", "Target Region"), event.targetRegion);
        if (!absent(event.laterality) && onTargetRegion)
            region.add(lateralityOf());
        items.node(std::move(region));
    }
    items.num(dcm("111636", "Entrance Exposure at RP"), event.entranceExposureRp, ucum("mGy"))
        .code(dcm("113780", "Reference Point Definition"), event.referencePoint)
        .num(dcm("111631", "Average Glandular Dose"), event.averageGlandularDose, ucum("mGy"))
        .num(dcm("113733", "KVP"), event.kvp, ucum("kV"));
    // Further values follow the main one as siblings, not children. A main KVP of "28" with one
    // further "30" gives two KVP items in that order, so code looking for the concept must expect
    // several. An empty entry is skipped.
    for (const std::string& kvp : event.furtherKvps)
        items.num(dcm("113733", "KVP"), kvp, ucum("kV"));
    items.num(dcm("113734", "X-Ray Tube Current"), event.tubeCurrent, ucum("mA"));
    for (const std::string& current : event.furtherTubeCurrents)
        items.num(dcm("113734", "X-Ray Tube Current"), current, ucum("mA"));
    items.num(dcm("113735", "Exposure Time"), event.exposureTime, ucum("ms"));
    // Exposure has no main value, only this list; an empty list means no such item. The unit is
    // microampere seconds, so a value in mAs must be multiplied by 1000 before it is put here.
    for (const std::string& exposure : event.exposures)
        items.num(dcm("113736", "Exposure"), exposure, ucum("uA.s"));
    for (const SrXrayFilter& filter : event.filters) {
        items.node(filterContainer(filter));
    }
    items.num(dcm("112011", "Positioner Primary Angle"), event.primaryAngle, ucum("deg"))
        .num(dcm("111633", "Compression Thickness"), event.compressionThickness, ucum("mm"))
        .num(dcm("113750", "Distance Source to Detector"), event.distanceSourceToDetector, ucum("mm"))
        .text(dcm("121106", "Comment"), event.comment);
    return SrNode::container(dcm("113706", "Irradiation Event X-Ray Data"), items.take());
}

} // namespace

// Starts from the struct's defaults and overrides what differs for a localizer, so fields not
// named here follow any change of those defaults.
SrCtAcquisition SrCtAcquisition::topogram() {
    SrCtAcquisition topogram;
    topogram.protocol = "Topogram";
    topogram.acquisitionType = dcm("113805", "Constant Angle Acquisition");
    topogram.exposureTime = "3.1";
    topogram.scanningLength = "512";
    topogram.totalCollimation = "3.6";
    // Cleared so that ctAcquisition() leaves the pitch item out altogether instead of writing a
    // zero.
    topogram.pitchFactor.clear();
    // The empty string in the source entry likewise drops its item; the remaining values produce
    // theirs.
    topogram.sources = {SrCtSource{"A", "120", "35", "35", ""}};
    topogram.meanCtdiVol = "0.14";
    topogram.dlp = "7.1";
    topogram.comment =
        "Internal technical scan parameters: Organ Characteristic = Thorax, Body Size = Adult, "
        "Body Region = Body, X-ray Modulation Type = NONE";
    return topogram;
}

// Equals the topogram in all but the protocol name, so an edit to topogram() changes this preset
// as well.
SrCtAcquisition SrCtAcquisition::scout() {
    SrCtAcquisition scout = topogram();
    scout.protocol = "Scout";
    return scout;
}

// Gives two events that differ in time and readings, then one stationary acquisition. The first is
// left wholly at the struct's defaults, and the others inherit whatever they do not set.
std::vector<SrProjectionEvent> SrProjectionOptions::defaultEvents() {
    SrProjectionEvent first;
    SrProjectionEvent second;
    second.dateTimeStarted = "20240305111540";
    second.dap = "1.6e-05";
    second.doseRp = "0.00025";
    second.numberOfPulses = "30";
    second.kvp = "74";
    second.tubeCurrent = "96.9";
    second.exposureTime = "249";
    second.irradiationDuration = "4.0";
    SrProjectionEvent acquisition;
    acquisition.dateTimeStarted = "20240305111810";
    acquisition.eventType = dcm("113611", "Stationary Acquisition");
    acquisition.protocol = "DR - Abdomen";
    acquisition.dap = "4.1e-05";
    acquisition.doseRp = "0.0012";
    // Replaces the whole filter list, leaving one entry with a type and nothing else, so its
    // container gets a single child.
    acquisition.filters = {SrXrayFilter{dcm("111609", "No Filter"), {}, "", ""}};
    // An empty code makes projectionEvent() leave the fluoro mode out for this acquisition.
    acquisition.fluoroMode = {};
    acquisition.pulseRate = "2";
    acquisition.numberOfPulses = "3";
    acquisition.kvp = "81";
    acquisition.tubeCurrent = "420";
    acquisition.exposureTime = "45";
    acquisition.irradiationDuration = "1.5";
    return {first, second, acquisition};
}

// Returns both views of both breasts in order of start time. Values not set on an event come from
// the struct's defaults.
std::vector<SrMammoEvent> SrMammoOptions::defaultEvents() {
    const SrCode mlo = srt("R-10226", "medio-lateral oblique");
    SrMammoEvent leftCc;
    SrMammoEvent leftMlo;
    leftMlo.dateTimeStarted = "20240305124710";
    leftMlo.protocol = "L MLO";
    leftMlo.view = mlo;
    leftMlo.averageGlandularDose = "1.42";
    leftMlo.entranceExposureRp = "4.02";
    leftMlo.compressionThickness = "47";
    leftMlo.primaryAngle = "45";
    SrMammoEvent rightCc;
    rightCc.dateTimeStarted = "20240305124905";
    rightCc.protocol = "R CC";
    rightCc.laterality = srt("G-A100", "Right");
    rightCc.averageGlandularDose = "1.28";
    rightCc.entranceExposureRp = "3.60";
    rightCc.exposureTime = "840";
    // Copied only after the left view is complete, so the view, the entrance exposure of "4.02"
    // and the thickness of "47" carry over. A later change to the left view's shared values
    // therefore also changes the right.
    SrMammoEvent rightMlo = leftMlo;
    rightMlo.dateTimeStarted = "20240305125050";
    rightMlo.protocol = "R MLO";
    // Taken from the other right-hand event, which must be filled before this point.
    rightMlo.laterality = rightCc.laterality;
    rightMlo.averageGlandularDose = "1.39";
    // The same tilt as on the left with the sign reversed: 45 becomes -45.
    rightMlo.primaryAngle = "-45";
    return {leftCc, leftMlo, rightCc, rightMlo};
}

// Adds the irradiation start and end between the device context and the scope, which the other two
// reports do not have.
SrNode makeCtReport(const SrCtOptions& options) {
    Items items;
    addDocumentContext(items, srt("P5-08000", "Computed Tomography X-Ray"), options.observer);
    items
        .dateTime(dcm("113809", "Start of X-Ray Irradiation"), options.startOfIrradiation,
                  SrRelation::HasObsContext)
        .dateTime(dcm("113810", "End of X-Ray Irradiation"), options.endOfIrradiation,
                  SrRelation::HasObsContext);
    addScope(items, options.studyInstanceUid);
    // The event count and DLP total are taken from the options and not summed from the
    // acquisitions. Whoever adds or removes an acquisition must set both if they are to match.
    Items accumulated;
    accumulated
        .num(dcm("113812", "Total Number of Irradiation Events"), options.totalEvents,
             ucum("{events}", "events"))
        .num(dcm("113813", "CT Dose Length Product Total"), options.dlpTotal, ucum("mGy.cm"));
    items.node(SrNode::container(dcm("113811", "CT Accumulated Dose Data"), accumulated.take()));
    // The position feeds the generated UID, so inserting or reordering acquisitions changes the
    // UIDs of those that moved and have none of their own.
    for (size_t i = 0; i < options.acquisitions.size(); ++i) {
        const SrCtAcquisition& acquisition = options.acquisitions[i];
        items.node(ctAcquisition(acquisition, eventUid(acquisition.eventUid, options.uidPrefix, i)));
    }
    return reportRoot(items.take());
}

// Places all totals before the first event. With no totals the report has no accumulated
// container, whereas the mammography report still writes one.
SrNode makeProjectionReport(const SrProjectionOptions& options) {
    Items items;
    addDocumentContext(items, options.procedureReported, options.observer);
    addScope(items, options.studyInstanceUid);
    for (const SrProjectionTotals& totals : options.totals) {
        items.node(projectionTotals(totals));
    }
    for (size_t i = 0; i < options.events.size(); ++i) {
        const SrProjectionEvent& event = options.events[i];
        items.node(
            projectionEvent(event, eventUid(event.eventUid, options.uidPrefix, i), options.protocolScheme));
    }
    return reportRoot(items.take());
}

// Gathers the doses of all sides in one accumulated container, which is written even when there is
// no dose to put in it.
SrNode makeMammoReport(const SrMammoOptions& options) {
    Items items;
    addDocumentContext(items, options.procedureReported, options.observer);
    addScope(items, options.studyInstanceUid);
    Items accumulated;
    addPlane(accumulated, options.accumulatedPlane);
    for (const SrBreastDose& dose : options.accumulatedDoses) {
        // Bypasses Items::num() because the laterality must hang beneath its dose. Each list entry
        // therefore gives an item, even one whose dose string is empty.
        SrNode entry =
            SrNode::num(dcm("111637", "Accumulated Average Glandular Dose"), dose.dose, ucum("mGy"));
        if (!absent(dose.laterality)) {
            entry.add(
                SrNode::codeItem(srt("G-C171", "Laterality"), dose.laterality, SrRelation::HasConceptMod));
        }
        accumulated.node(std::move(entry));
    }
    items.node(SrNode::container(dcm("113702", "Accumulated X-Ray Dose Data"), accumulated.take()));
    for (size_t i = 0; i < options.events.size(); ++i) {
        const SrMammoEvent& event = options.events[i];
        items.node(mammoEvent(event, eventUid(event.eventUid, options.uidPrefix, i), options.protocolScheme));
    }
    return reportRoot(items.take());
}

// Hangs a chain of nested containers under a default CT report. Levels counts the containers in
// the chain, and values below 1 still give one. Destroying or searching the tree recurses once per
// level, so a very large count can exhaust the stack.
SrNode makeDeeplyNestedReport(int levels) {
    SrNode root = makeCtReport({});
    // This is the innermost container; each pass wraps the chain in a new parent, so levels = 3
    // runs the loop twice and ends with three containers.
    SrNode chain = SrNode::container({"113705", "DCM", "Scope of Accumulation"});
    for (int i = 1; i < levels; ++i)
        chain = SrNode::container({"113705", "DCM", "Scope of Accumulation"}, {std::move(chain)});
    root.add(std::move(chain));
    return root;
}
