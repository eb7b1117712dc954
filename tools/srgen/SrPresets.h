// Ready-made dose report trees in the shape scanners write them: CT, projection
// X-ray (single plane or biplane) and mammography. Every default is usable as is.
//
// Rules shared by all of them: an empty number or text leaves its item out, a code
// with an empty value and meaning leaves its item out, and an empty irradiation
// event UID becomes uidPrefix + ".<event number>".
#pragma once

#include "SrNode.h"

#include <string>
#include <vector>

inline constexpr const char* kSrUidRoot = "1.2.826.0.1.3680043.10.1234.";

struct SrObserver {
    std::string uid = "1.2.826.0.1.3680043.10.1234.0.1";
    std::string name = "CTAWP00001";
    std::string manufacturer = "SIEMENS";
    std::string modelName = "SOMATOM Definition Flash";
    std::string serialNumber = "00001";
    std::string physicalLocation = "Radiology Department";
};

struct SrCtSource {
    std::string id = "A";
    std::string kvp = "120";
    std::string maxTubeCurrent = "400";
    std::string tubeCurrent = "350";
    std::string exposureTimePerRotation = "0.5";
};

struct SrCtAcquisition {
    std::string protocol = "Thorax Routine";
    SrCode targetRegion = {"T-D3000", "SRT", "Chest"};
    SrCode acquisitionType = {"P5-08001", "SRT", "Spiral Acquisition"};
    // Vendors use either G-C32C or G-C232 for this concept.
    SrCode procedureContextConcept = {"G-C32C", "SRT", "Procedure Context"};
    SrCode procedureContext = {"P5-0808E", "SRT", "CT without contrast"};
    std::string eventUid;
    std::string exposureTime = "7.4";
    std::string scanningLength = "320";
    std::string singleCollimation = "0.6";
    std::string totalCollimation = "38.4";
    std::string pitchFactor = "1.2";
    std::vector<SrCtSource> sources = {SrCtSource{}};
    std::string meanCtdiVol = "8.2";
    SrCode phantom = {"113691", "DCM", "IEC Body Dosimetry Phantom"};
    std::string dlp = "290.5";
    // Left out when empty, as scanners without size estimates or dose check do.
    // The size-specific dose carries the water equivalent diameter it is inferred from.
    std::string ssde;
    std::string waterEquivalentDiameter;
    // Either alert value makes a Dose Check Alert Details container.
    std::string dlpAlertValue;
    std::string ctdiVolAlertValue;
    std::string alertReason; // why the scan went on after the alert
    // A Dose Check Notification Details container with a reason of its own.
    std::string notificationReason;
    std::string comment =
        "Internal technical scan parameters: Organ Characteristic = Thorax, Body Size = Adult, "
        "Body Region = Body, X-ray Modulation Type = XYZ_EC";

    // A scout view: constant angle, protocol "Topogram", tiny dose, no pitch.
    static SrCtAcquisition topogram();
    // The same scout as GE names it: only its acquisition type tells.
    static SrCtAcquisition scout();
};

struct SrCtOptions {
    SrObserver observer;
    std::string startOfIrradiation = "20240305101500";
    std::string endOfIrradiation = "20240305102030";
    std::string studyInstanceUid = "1.2.826.0.1.3680043.10.1234.0.2";
    std::string uidPrefix = "1.2.826.0.1.3680043.10.1234.0.3";
    // Written as given, so they may disagree with the acquisitions on purpose.
    std::string totalEvents = "2";
    std::string dlpTotal = "297.6";
    std::vector<SrCtAcquisition> acquisitions = {SrCtAcquisition::topogram(), SrCtAcquisition{}};
};

struct SrXrayFilter {
    SrCode type = {"113650", "DCM", "Strip filter"};
    SrCode material = {"C-127F9", "SRT", "Copper or Copper compound"};
    std::string thicknessMin = "0.2";
    std::string thicknessMax = "0.2";
};

// One "Accumulated X-Ray Dose Data" container.
struct SrProjectionTotals {
    SrCode plane = {"113622", "DCM", "Single Plane"};
    std::string dapTotal = "6.9e-05";
    std::string doseRpTotal = "0.00164";
    std::string fluoroDapTotal = "2.8e-05";
    std::string fluoroDoseRpTotal = "0.00044";
    std::string totalFluoroTime = "7.2";
    std::string acquisitionDapTotal = "4.1e-05";
    std::string acquisitionDoseRpTotal = "0.0012";
    std::string totalAcquisitionTime = "1.5";
};

struct SrProjectionEvent {
    SrCode plane = {"113622", "DCM", "Single Plane"};
    std::string dateTimeStarted = "20240305111200";
    SrCode eventType = {"P5-06000", "SRT", "Fluoroscopy"};
    std::string protocol = "FL - Abdomen";
    SrCode referencePoint = {"113860", "DCM", "15cm from Isocenter toward Source"};
    std::string eventUid;
    std::string dap = "1.2e-05";
    std::string doseRp = "0.00019";
    std::string primaryAngle = "0.1";
    std::string secondaryAngle = "-0.1";
    std::vector<SrXrayFilter> filters = {SrXrayFilter{}};
    SrCode fluoroMode = {"113631", "DCM", "Pulsed"};
    std::string pulseRate = "7.5";
    std::string numberOfPulses = "24";
    std::string kvp = "77";
    std::string tubeCurrent = "95.1";
    std::string exposureTime = "100.8";
    std::string irradiationDuration = "3.2";
    std::string distanceSourceToDetector = "1200";
    SrCode targetRegion = {"T-D4000", "SRT", "Abdomen"};
    std::string comment;
};

struct SrProjectionOptions {
    SrObserver observer = {
        "1.2.826.0.1.3680043.10.1234.0.4", "AXIS01366", "Siemens", "AXIOM-Artis", "123456", ""};
    SrCode procedureReported = {"113704", "DCM", "Projection X-Ray"};
    // Coding scheme of the Acquisition Protocol concept (125203).
    std::string protocolScheme = "DCM";
    std::string studyInstanceUid = "1.2.826.0.1.3680043.10.1234.0.5";
    std::string uidPrefix = "1.2.826.0.1.3680043.10.1234.0.6";
    std::vector<SrProjectionTotals> totals = {SrProjectionTotals{}};
    std::vector<SrProjectionEvent> events = defaultEvents();

    // Two fluoroscopy runs and one acquisition run, matching the default totals.
    static std::vector<SrProjectionEvent> defaultEvents();
};

// An "Accumulated Average Glandular Dose" entry and the breast it is for.
struct SrBreastDose {
    std::string dose;
    SrCode laterality;
};

// Where an event's breast is coded: as a modifier of Anatomical structure
// (TID 10003 as most scanners write it) or of Target Region (later revisions).
enum class SrLateralityPlace { AnatomicalStructure, TargetRegion };

struct SrMammoEvent {
    SrCode plane = {"113622", "DCM", "Single Plane"};
    std::string dateTimeStarted = "20240305124500";
    SrCode eventType = {"113611", "DCM", "Stationary Acquisition"};
    std::string protocol = "L CC";
    SrCode laterality = {"G-A101", "SRT", "Left"};
    SrLateralityPlace lateralityPlace = SrLateralityPlace::AnatomicalStructure;
    SrCode view = {"R-10242", "SRT", "cranio-caudal"};
    SrCode referencePoint = {"113865", "DCM", "Entrance exposure to a 4.2 cm breast thickness"};
    std::string eventUid;
    std::string averageGlandularDose = "1.30";
    std::string entranceExposureRp = "3.65";
    std::string compressionThickness = "43";
    std::string kvp = "28";
    std::string tubeCurrent = "100";
    std::string exposureTime = "854";
    // One more item per pulse after the first (TID 10003B allows 1-n):
    // a pre-exposure and the main exposure, or the projections of a sweep.
    std::vector<std::string> furtherKvps;
    std::vector<std::string> furtherTubeCurrents;
    // Exposure (uA.s) items, one per pulse; none by default.
    std::vector<std::string> exposures;
    std::vector<SrXrayFilter> filters = {SrXrayFilter{{"113650", "DCM", "Strip filter"},
                                                      {"C-167F9", "SRT", "Rhodium or Rhodium compound"},
                                                      "0.05",
                                                      "0.05"}};
    std::string primaryAngle = "0";
    std::string distanceSourceToDetector = "700";
    SrCode targetRegion = {"T-04000", "SRT", "Breast"};
    std::string comment;
};

struct SrMammoOptions {
    SrObserver observer = {
        "1.2.826.0.1.3680043.10.1234.0.7", "MAMMO01", "HOLOGIC, Inc.", "Selenia Dimensions", "765467656", ""};
    SrCode procedureReported = {"P5-40010", "SRT", "Mammography"};
    std::string protocolScheme = "DCM";
    std::string studyInstanceUid = "1.2.826.0.1.3680043.10.1234.0.8";
    std::string uidPrefix = "1.2.826.0.1.3680043.10.1234.0.9";
    SrCode accumulatedPlane = {"113622", "DCM", "Single Plane"};
    std::vector<SrBreastDose> accumulatedDoses = {{"2.72", {"T-04030", "SRT", "Left breast"}},
                                                  {"2.67", {"T-04020", "SRT", "Right breast"}}};
    std::vector<SrMammoEvent> events = defaultEvents();

    // CC and MLO of each breast, matching the default accumulated doses.
    static std::vector<SrMammoEvent> defaultEvents();
};

SrNode makeCtReport(const SrCtOptions& options);
SrNode makeProjectionReport(const SrProjectionOptions& options);
SrNode makeMammoReport(const SrMammoOptions& options);
// A CT report with a chain of containers nested levels deep below its root,
// far deeper than any real report: input a reader must refuse unparsed.
SrNode makeDeeplyNestedReport(int levels);
