/*
 * Holds one constant attribute table per dose report type and answers lookups in them by position,
 * by name or by key. DictionaryOf turns a report type into a view of its table, and the other
 * lookups go through it, either with a type the caller names or with the one GetCurrentSrType
 * reports at that moment. The tables are never copied or changed, so entry pointers stay valid for
 * the whole run, even after the current type changes. What does change with the type is the
 * meaning of an index or key, so neither should be kept without its report type.
 */
#include "dose/DoseDictionary.h"

#include "dose/AsciiText.h"

#include <iterator>

// Works on the label that is shown, so a display name wins over the concept name: the entry
// "Device Observer Model Name" gives "System_Name", not "Device_Observer_Model_Name". The name
// lookups below compare against the spelling with blanks and do not turn underscores back, so a
// label read from XML has to be converted before it is passed to them.
std::string DoseAttribute::GetXmlLabel() const {
    // The string is a copy of the label, which is needed because the table entries point at string
    // literals that must not be written to.
    std::string label = GetLabel();
    // Each blank is replaced one for one, so the length stays the same and two blanks in a row
    // would give two underscores. Other characters, such as hyphens, pass unchanged: "Start of
    // X-ray Irradiation" becomes "Start_of_X-ray_Irradiation". A new name holding characters that
    // XML does not allow in a name would not be repaired here.
    for (char& c : label)
        if (c == ' ')
            c = '_';
    return label;
}

namespace {

// CT: 59 entries, in table order.
const DoseAttribute kCtDictionary[] = {
    {AttributeKind::Dataset, 0x0010, 0x0040, "", "", "PatientsSex", "Gender", ""},
    {AttributeKind::Dataset, 0x0010, 0x1010, "", "", "PatientsAge", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x0020, "", "", "PatientID", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x1030, "", "", "StudyDescription", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x103E, "", "", "SeriesDescription", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x0030, "", "", "PatientsBirthDate", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0020, "", "", "StudyDate", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0030, "", "", "StudyTime", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0021, "", "", "SeriesDate", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0031, "", "", "SeriesTime", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x1050, "", "", "Performing Physician's Name", "Performing Physician",
     ""},
    {AttributeKind::Dataset, 0x0020, 0x000D, "", "", "StudyInstanceUID", "", ""},
    {AttributeKind::Dataset, 0x0020, 0x000E, "", "", "SeriesInstanceUID", "", ""},
    {AttributeKind::Document, 0x0002, 0x0001, "121058", "DCM", "Procedure reported", "", ""},
    {AttributeKind::Observer, 0x0003, 0x0001, "", "", "Observer Type", "", ""},
    {AttributeKind::Observer, 0x0004, 0x0001, "", "", "Device Observer UID", "", ""},
    {AttributeKind::Observer, 0x0005, 0x0001, "", "", "Device Observer Name", "", ""},
    {AttributeKind::Observer, 0x0006, 0x0001, "", "", "Device Observer Manufacturer", "", ""},
    {AttributeKind::Observer, 0x0007, 0x0001, "", "", "Device Observer Model Name", "System Name", ""},
    {AttributeKind::Observer, 0x0008, 0x0001, "", "", "Device Observer Serial Number", "Serial Number", ""},
    {AttributeKind::Observer, 0x0009, 0x0001, "", "", "Device Observer Physical Location during observation",
     "", ""},
    {AttributeKind::Document, 0x0010, 0x0001, "113809", "DCM", "Start of X-ray Irradiation", "", ""},
    {AttributeKind::Document, 0x0011, 0x0001, "113810", "DCM", "End of X-ray Irradiation", "", ""},
    {AttributeKind::Document, 0x0012, 0x0001, "113705", "DCM", "Scope of Accumulation", "", ""},
    {AttributeKind::Accumulated, 0x0018, 0x0017, "113812", "DCM", "Total Number of Irradiation Events", "",
     ""},
    {AttributeKind::Accumulated, 0x0019, 0x0017, "113813", "DCM", "CT Dose Length Product Total", "", ""},
    {AttributeKind::Event, 0x0049, 0x0048, "125203", "DCM", "Acquisition Protocol", "", ""},
    {AttributeKind::Event, 0x0050, 0x0048, "123014", "DCM", "Target Region", "", ""},
    {AttributeKind::Event, 0x0051, 0x0048, "113820", "DCM", "CT Acquisition Type", "", ""},
    {AttributeKind::Event, 0x0052, 0x0048, "G-C232", "SRT", "Procedure Context", "", ""},
    {AttributeKind::Event, 0x0053, 0x0048, "113769", "DCM", "Irradiation Event UID", "", ""},
    {AttributeKind::Event, 0x0056, 0x0055, "113824", "DCM", "Exposure Time", "", ""},
    {AttributeKind::Event, 0x0057, 0x0055, "113825", "DCM", "Scanning Length", "", ""},
    {AttributeKind::Event, 0x0058, 0x0055, "113826", "DCM", "Nominal Single Collimation Width", "", ""},
    {AttributeKind::Event, 0x0059, 0x0055, "113827", "DCM", "Nominal Total Collimation Width", "", ""},
    {AttributeKind::Event, 0x0060, 0x0055, "113828", "DCM", "Pitch Factor", "", ""},
    {AttributeKind::Event, 0x0061, 0x0055, "", "", "Organ Characteristic", "", ""},
    {AttributeKind::Event, 0x0062, 0x0055, "", "", "Body Size", "", ""},
    {AttributeKind::Event, 0x0063, 0x0055, "", "", "X-ray Modulation Type", "", ""},
    {AttributeKind::Event, 0x0064, 0x0055, "", "", "Pulsing", "", ""},
    {AttributeKind::Event, 0x0065, 0x0055, "", "", "Modudose", "", ""},
    {AttributeKind::Event, 0x0161, 0x0055, "113823", "DCM", "Number of X-ray Sources", "", ""},
    {AttributeKind::EventPart, 0x0163, 0x0062, "113832", "DCM", "Identification Number of the X-ray Source",
     "", ""},
    {AttributeKind::EventPart, 0x0164, 0x0062, "113733", "DCM", "KVP", "", ""},
    {AttributeKind::EventPart, 0x0165, 0x0062, "113833", "DCM", "Maximum X-ray Tube Current", "", ""},
    {AttributeKind::EventPart, 0x0167, 0x0062, "113734", "DCM", "X-ray Tube Current", "", ""},
    {AttributeKind::EventPart, 0x0168, 0x0062, "113834", "DCM", "Exposure Time per Rotation", "", ""},
    {AttributeKind::Event, 0x0170, 0x0068, "113830", "DCM", "Mean CTDIvol", "", ""},
    {AttributeKind::Event, 0x0171, 0x0068, "113835", "DCM", "CTDIw Phantom Type", "", ""},
    {AttributeKind::Event, 0x0174, 0x0068, "113838", "DCM", "DLP", "", ""},
    {AttributeKind::Event, 0x0178, 0x0068, "121106", "DCM", "Comment", "", ""},
    {AttributeKind::Event, 0x0179, 0x0068, "113930", "DCM", "Size Specific Dose Estimate", "", ""},
    {AttributeKind::Event, 0x0180, 0x0068, "113980", "DCM", "Water Equivalent Diameter", "", ""},
    {AttributeKind::Event, 0x0181, 0x0068, "113903", "DCM", "DLP Alert Value", "", ""},
    {AttributeKind::Event, 0x0182, 0x0068, "113904", "DCM", "CTDIvol Alert Value", "", ""},
    // The notification details carry a reason of their own.
    {AttributeKind::Event, 0x0183, 0x0068, "113907", "DCM", "Reason for Proceeding", "",
     "Dose Check Alert Details"},
    {AttributeKind::Dataset, 0x0010, 0x1030, "", "", "PatientsWeight", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x1020, "", "", "PatientsSize", "", ""},
    {AttributeKind::Dataset, 0x0032, 0x1060, "", "", "RequestedProcedureDescription", "", ""},
};

// Projection X-ray: 70 entries, in table order.
const DoseAttribute kProjectionDictionary[] = {
    {AttributeKind::Dataset, 0x0010, 0x0020, "", "", "PatientID", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x0040, "", "", "PatientsSex", "Gender", ""},
    {AttributeKind::Dataset, 0x0008, 0x0020, "", "", "StudyDate", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0030, "", "", "StudyTime", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0021, "", "", "SeriesDate", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0031, "", "", "SeriesTime", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x1030, "", "", "StudyDescription", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x103E, "", "", "SeriesDescription", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x1050, "", "", "Performing Physician's Name", "Performing Physician",
     ""},
    {AttributeKind::Dataset, 0x0020, 0x000D, "", "", "StudyInstanceUID", "", ""},
    {AttributeKind::Dataset, 0x0020, 0x000E, "", "", "SeriesInstanceUID", "", ""},
    {AttributeKind::Observer, 0x0002, 0x0001, "121058", "DCM", "Procedure reported", "", ""},
    {AttributeKind::Observer, 0x0004, 0x0001, "121012", "DCM", "Device Observer UID", "", ""},
    {AttributeKind::Observer, 0x0005, 0x0001, "121013", "DCM", "Device Observer Name", "", ""},
    {AttributeKind::Observer, 0x0006, 0x0001, "121014", "DCM", "Device Observer Manufacturer", "", ""},
    {AttributeKind::Observer, 0x0007, 0x0001, "121015", "DCM", "Device Observer Model Name", "System Name",
     ""},
    {AttributeKind::Observer, 0x0008, 0x0001, "121016", "DCM", "Device Observer Serial Number",
     "Serial Number", ""},
    {AttributeKind::Observer, 0x0009, 0x0001, "", "", "Device Observer Physical Location during observation",
     "", ""},
    {AttributeKind::Document, 0x0012, 0x0001, "113705", "DCM", "Scope of Accumulation", "", ""},
    {AttributeKind::Accumulated, 0x0018, 0x0017, "113764", "DCM", "Acquisition Plane",
     "Acquisition Plane in Accumulated Dose Data", "Accumulated X-Ray Dose Data"},
    {AttributeKind::Accumulated, 0x0019, 0x0017, "113722", "DCM", "Dose Area Product Total", "", ""},
    {AttributeKind::Accumulated, 0x0020, 0x0017, "113725", "DCM", "Dose RP Total", "", ""},
    {AttributeKind::Accumulated, 0x0021, 0x0017, "113726", "DCM", "Fluoro Dose Area Product Total", "", ""},
    {AttributeKind::Accumulated, 0x0022, 0x0017, "113728", "DCM", "Fluoro Dose RP Total", "", ""},
    {AttributeKind::Accumulated, 0x0023, 0x0017, "113730", "DCM", "Total Fluoro Time", "", ""},
    {AttributeKind::Accumulated, 0x0025, 0x0017, "113727", "DCM", "Acquisition Dose Area Product Total", "",
     ""},
    {AttributeKind::Accumulated, 0x0026, 0x0017, "113729", "DCM", "Acquisition Dose RP Total", "", ""},
    {AttributeKind::Accumulated, 0x0027, 0x0017, "113855", "DCM", "Total Acquisition Time", "", ""},
    {AttributeKind::Event, 0x0049, 0x0048, "113764", "DCM", "Acquisition Plane",
     "Acquisition Plane in Irradiation Event", "Irradiation Event X-Ray Data"},
    {AttributeKind::Event, 0x0050, 0x0048, "111526", "DCM", "DateTime Started", "", ""},
    {AttributeKind::Event, 0x0051, 0x0048, "113721", "DCM", "Irradiation Event Type", "", ""},
    {AttributeKind::Event, 0x0052, 0x0048, "125203", "DCM", "Acquisition Protocol", "", ""},
    {AttributeKind::Event, 0x0053, 0x0048, "113780", "DCM", "Reference Point Definition", "",
     "Irradiation Event X-Ray Data"},
    {AttributeKind::Event, 0x0054, 0x0048, "113769", "DCM", "Irradiation Event UID", "", ""},
    {AttributeKind::Event, 0x0055, 0x0048, "122130", "DCM", "Dose Area Product", "", ""},
    {AttributeKind::Event, 0x0056, 0x0055, "113738", "DCM", "Dose RP", "", ""},
    {AttributeKind::Event, 0x0059, 0x0055, "112011", "DCM", "Positioner Primary Angle", "", ""},
    {AttributeKind::Event, 0x0060, 0x0055, "112012", "DCM", "Positioner Secondary Angle", "", ""},
    {AttributeKind::Event, 0x0061, 0x0055, "113739", "DCM", "Positioner Primary End Angle", "", ""},
    {AttributeKind::Event, 0x0062, 0x0055, "113740", "DCM", "Positioner Secondary End Angle", "", ""},
    {AttributeKind::Event, 0x0063, 0x0055, "113770", "DCM", "Column Angulation", "", ""},
    {AttributeKind::EventPart, 0x0163, 0x0062, "113772", "DCM", "X-Ray Filter Type", "", ""},
    {AttributeKind::EventPart, 0x0164, 0x0062, "113757", "DCM", "X-Ray Filter Material", "", ""},
    {AttributeKind::EventPart, 0x0165, 0x0062, "113758", "DCM", "X-Ray Filter Thickness Minimum", "", ""},
    {AttributeKind::EventPart, 0x0166, 0x0062, "113773", "DCM", "X-Ray Filter Thickness Maximum", "", ""},
    {AttributeKind::Event, 0x0169, 0x0068, "113732", "DCM", "Fluoro Mode", "", ""},
    {AttributeKind::Event, 0x0170, 0x0068, "113791", "DCM", "Pulse Rate", "", ""},
    {AttributeKind::Event, 0x0171, 0x0068, "113768", "DCM", "Number of Pulses", "", ""},
    {AttributeKind::Event, 0x0172, 0x0068, "113733", "DCM", "KVP", "", ""},
    {AttributeKind::Event, 0x0173, 0x0068, "113734", "DCM", "X-Ray Tube Current", "", ""},
    {AttributeKind::Event, 0x0174, 0x0068, "113735", "DCM", "Exposure Time", "", ""},
    {AttributeKind::Event, 0x0175, 0x0068, "113793", "DCM", "Pulse Width", "", ""},
    {AttributeKind::Event, 0x0176, 0x0068, "113736", "DCM", "Exposure", "", ""},
    {AttributeKind::Event, 0x0177, 0x0068, "113766", "DCM", "Focal Spot Size", "", ""},
    {AttributeKind::Event, 0x0178, 0x0068, "113742", "DCM", "Irradiation Duration", "", ""},
    {AttributeKind::Event, 0x0179, 0x0068, "113767", "DCM", "Average X-Ray Tube Current", "", ""},
    {AttributeKind::Event, 0x0180, 0x0068, "113750", "DCM", "Distance Source to Detector", "", ""},
    {AttributeKind::Event, 0x0181, 0x0068, "113748", "DCM", "Distance Source to Isocenter", "", ""},
    {AttributeKind::Event, 0x0182, 0x0068, "113751", "DCM", "Table Longitudinal Position", "", ""},
    {AttributeKind::Event, 0x0183, 0x0068, "113752", "DCM", "Table Lateral Position", "", ""},
    {AttributeKind::Event, 0x0184, 0x0068, "113753", "DCM", "Table Height Position", "", ""},
    {AttributeKind::Event, 0x0185, 0x0068, "123014", "DCM", "Target Region", "", ""},
    {AttributeKind::Event, 0x0186, 0x0068, "121106", "DCM", "Comment", "", "Irradiation Event X-Ray Data"},
    {AttributeKind::Event, 0x0187, 0x0068, "111638", "DCM", "Patient Equivalent Thickness", "", ""},
    {AttributeKind::Event, 0x0188, 0x0068, "113790", "DCM", "Collimated Field Area", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x1010, "", "", "PatientsAge", "", ""},
    // With the study date it tells the age where Patient's Age is missing.
    {AttributeKind::Dataset, 0x0010, 0x0030, "", "", "PatientsBirthDate", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x1030, "", "", "PatientsWeight", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x1020, "", "", "PatientsSize", "", ""},
    {AttributeKind::Dataset, 0x0032, 0x1060, "", "", "RequestedProcedureDescription", "", ""},
};

// Mammography: 68 entries, in table order.
const DoseAttribute kMammographyDictionary[] = {
    {AttributeKind::Dataset, 0x0010, 0x0020, "", "", "PatientID", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x0040, "", "", "PatientsSex", "Gender", ""},
    {AttributeKind::Dataset, 0x0008, 0x0020, "", "", "StudyDate", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0030, "", "", "StudyTime", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0021, "", "", "SeriesDate", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x0031, "", "", "SeriesTime", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x1030, "", "", "StudyDescription", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x103E, "", "", "SeriesDescription", "", ""},
    {AttributeKind::Dataset, 0x0008, 0x1050, "", "", "Performing Physician's Name", "Performing Physician",
     ""},
    {AttributeKind::Dataset, 0x0020, 0x000D, "", "", "StudyInstanceUID", "", ""},
    {AttributeKind::Dataset, 0x0020, 0x000E, "", "", "SeriesInstanceUID", "", ""},
    {AttributeKind::Observer, 0x0002, 0x0001, "121058", "DCM", "Procedure reported", "", ""},
    {AttributeKind::Observer, 0x0004, 0x0001, "121012", "DCM", "Device Observer UID", "", ""},
    {AttributeKind::Observer, 0x0005, 0x0001, "121013", "DCM", "Device Observer Name", "", ""},
    {AttributeKind::Observer, 0x0006, 0x0001, "121014", "DCM", "Device Observer Manufacturer", "", ""},
    {AttributeKind::Observer, 0x0007, 0x0001, "121015", "DCM", "Device Observer Model Name", "System Name",
     ""},
    {AttributeKind::Observer, 0x0008, 0x0001, "121016", "DCM", "Device Observer Serial Number",
     "Serial Number", ""},
    {AttributeKind::Observer, 0x0009, 0x0001, "", "", "Device Observer Physical Location during observation",
     "", ""},
    {AttributeKind::Document, 0x0012, 0x0001, "113705", "DCM", "Scope of Accumulation", "", ""},
    {AttributeKind::Accumulated, 0x0018, 0x0017, "113764", "DCM", "Acquisition Plane",
     "Acquisition Plane in Accumulated Dose Data", "Accumulated X-Ray Dose Data"},
    {AttributeKind::Accumulated, 0x0027, 0x0017, "111637", "DCM", "Accumulated Average Glandular Dose", "",
     ""},
    {AttributeKind::Accumulated, 0x0028, 0x0017, "G-C171", "SRT", "Laterality", "", ""},
    {AttributeKind::Event, 0x0049, 0x0048, "113764", "DCM", "Acquisition Plane",
     "Acquisition Plane in Irradiation Event", "Irradiation Event X-Ray Data"},
    {AttributeKind::Event, 0x0050, 0x0048, "111526", "DCM", "DateTime Started", "", ""},
    {AttributeKind::Event, 0x0051, 0x0048, "113721", "DCM", "Irradiation Event Type", "", ""},
    {AttributeKind::Event, 0x0052, 0x0048, "125203", "DCM", "Acquisition Protocol", "", ""},
    {AttributeKind::Event, 0x0053, 0x0048, "113780", "DCM", "Reference Point Definition", "",
     "Irradiation Event X-Ray Data"},
    {AttributeKind::Event, 0x0054, 0x0048, "113769", "DCM", "Irradiation Event UID", "", ""},
    {AttributeKind::Event, 0x0057, 0x0055, "111631", "DCM", "Average Glandular Dose", "", ""},
    {AttributeKind::Event, 0x0058, 0x0055, "111636", "DCM", "Entrance Exposure at RP", "", ""},
    {AttributeKind::Event, 0x0059, 0x0055, "112011", "DCM", "Positioner Primary Angle", "", ""},
    {AttributeKind::Event, 0x0060, 0x0055, "112012", "DCM", "Positioner Secondary Angle", "", ""},
    {AttributeKind::Event, 0x0061, 0x0055, "113739", "DCM", "Positioner Primary End Angle", "", ""},
    {AttributeKind::Event, 0x0062, 0x0055, "113740", "DCM", "Positioner Secondary End Angle", "", ""},
    {AttributeKind::Event, 0x0063, 0x0055, "113770", "DCM", "Column Angulation", "", ""},
    {AttributeKind::EventPart, 0x0163, 0x0062, "113772", "DCM", "X-Ray Filter Type", "", ""},
    {AttributeKind::EventPart, 0x0164, 0x0062, "113757", "DCM", "X-Ray Filter Material", "", ""},
    {AttributeKind::EventPart, 0x0165, 0x0062, "113758", "DCM", "X-Ray Filter Thickness Minimum", "", ""},
    {AttributeKind::EventPart, 0x0166, 0x0062, "113773", "DCM", "X-Ray Filter Thickness Maximum", "", ""},
    {AttributeKind::Event, 0x0169, 0x0068, "113732", "DCM", "Fluoro Mode", "", ""},
    {AttributeKind::Event, 0x0170, 0x0068, "113791", "DCM", "Pulse Rate", "", ""},
    {AttributeKind::Event, 0x0171, 0x0068, "113768", "DCM", "Number of Pulses", "", ""},
    {AttributeKind::Event, 0x0172, 0x0068, "113733", "DCM", "KVP", "", ""},
    {AttributeKind::Event, 0x0173, 0x0068, "113734", "DCM", "X-Ray Tube Current", "", ""},
    {AttributeKind::Event, 0x0174, 0x0068, "113735", "DCM", "Exposure Time", "", ""},
    {AttributeKind::Event, 0x0175, 0x0068, "113793", "DCM", "Pulse Width", "", ""},
    {AttributeKind::Event, 0x0176, 0x0068, "113736", "DCM", "Exposure", "", ""},
    {AttributeKind::Event, 0x0177, 0x0068, "113766", "DCM", "Focal Spot Size", "", ""},
    {AttributeKind::Event, 0x0178, 0x0068, "113742", "DCM", "Irradiation Duration", "", ""},
    {AttributeKind::Event, 0x0179, 0x0068, "113767", "DCM", "Average X-Ray Tube Current", "", ""},
    {AttributeKind::Event, 0x0180, 0x0068, "113750", "DCM", "Distance Source to Detector", "", ""},
    {AttributeKind::Event, 0x0181, 0x0068, "113748", "DCM", "Distance Source to Isocenter", "", ""},
    {AttributeKind::Event, 0x0182, 0x0068, "113751", "DCM", "Table Longitudinal Position", "", ""},
    {AttributeKind::Event, 0x0183, 0x0068, "113752", "DCM", "Table Lateral Position", "", ""},
    {AttributeKind::Event, 0x0184, 0x0068, "113753", "DCM", "Table Height Position", "", ""},
    {AttributeKind::Event, 0x0185, 0x0068, "123014", "DCM", "Target Region", "", ""},
    {AttributeKind::Event, 0x0186, 0x0068, "121106", "DCM", "Comment", "", "Irradiation Event X-Ray Data"},
    {AttributeKind::Event, 0x0187, 0x0068, "111031", "DCM", "Image View", "", ""},
    // The breast of the event, apart from the accumulated Laterality that names
    // the breast of each accumulated dose.
    {AttributeKind::Event, 0x0188, 0x0068, "G-C171", "SRT", "Laterality", "Laterality in Irradiation Event",
     "Anatomical structure"},
    {AttributeKind::Event, 0x0189, 0x0068, "111633", "DCM", "Compression Thickness", "", ""},
    {AttributeKind::Event, 0x0190, 0x0068, "111632", "DCM", "Anode Target Material", "", ""},
    {AttributeKind::Event, 0x0191, 0x0068, "111634", "DCM", "Half Value Layer", "", ""},
    {AttributeKind::Event, 0x0192, 0x0068, "111638", "DCM", "Patient Equivalent Thickness", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x1010, "", "", "PatientsAge", "", ""},
    // With the study date it tells the age where Patient's Age is missing.
    {AttributeKind::Dataset, 0x0010, 0x0030, "", "", "PatientsBirthDate", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x1030, "", "", "PatientsWeight", "", ""},
    {AttributeKind::Dataset, 0x0010, 0x1020, "", "", "PatientsSize", "", ""},
    {AttributeKind::Dataset, 0x0032, 0x1060, "", "", "RequestedProcedureDescription", "", ""},
};
// The build stops when a row is added or dropped without changing the number, which guards against
// an accidental edit. Only the count is checked: a swapped pair of rows, a repeated key or a wrong
// code still compiles. Order matters because GetAttribute addresses rows by position, so a row
// inserted in the middle shifts the index of each row after it.
static_assert(std::size(kCtDictionary) == 59);
// This table lists code 113764, "Acquisition Plane", twice: once as Accumulated and once as Event.
// Kind, container and display name tell the two rows apart, so these fields have to stay distinct
// when either row is edited.
static_assert(std::size(kProjectionDictionary) == 70);
// Many keys agree with the projection table, but not all: (0x0187, 0x0068) is "Image View" here
// and "Patient Equivalent Thickness" there, while (0x0027, 0x0017) is an accumulated glandular
// dose here and "Total Acquisition Time" there. A stored key therefore has to be read with the
// table of its own report type.
static_assert(std::size(kMammographyDictionary) == 68);

} // namespace

// The span refers to the static array itself and takes its length from the array type, so the
// caller owns nothing and may keep the view or pointers into it. The switch has no default branch,
// which lets compilers warn when a new SrType has no case here; such a type would otherwise
// quietly get an empty dictionary.
std::span<const DoseAttribute> DictionaryOf(SrType type) {
    switch (type) {
    case SrType::Ct:
        return kCtDictionary;
    case SrType::ProjectionXray:
        return kProjectionDictionary;
    case SrType::Mammography:
        return kMammographyDictionary;
    // Without a report type there is no table, so control leaves the switch and reaches the empty
    // result below.
    case SrType::None:
        break;
    }
    // An empty span lets callers go on without a special case: loops over it run zero times, the
    // count is 0 and the lookups return null.
    return {};
}

// The current type is asked for on each call and not cached, so two calls in a row can see
// different tables if the type is changed between them. Code that needs one consistent table over
// several steps should take the span once, or use the overloads that are given a type.
std::span<const DoseAttribute> CurrentDictionary() {
    return DictionaryOf(GetCurrentSrType());
}

// Gives 59 for CT, 70 for projection X-ray, 68 for mammography and 0 when no type is set. The
// number is the exclusive upper bound for GetAttribute, but only as long as the current type stays
// the same.
int GetAttributeCount() {
    return static_cast<int>(CurrentDictionary().size());
}

// Indexes follow table order, so the same number means different things per type: 0 is PatientsSex
// for CT but PatientID for projection X-ray and mammography. If the type switches from projection
// to CT during a loop up to 70, indexes 59 to 69 give null and the lower ones name CT entries. The
// caller must check for null and must not delete the result.
const DoseAttribute* GetAttribute(int index) {
    // The view is taken once, so the bounds check and the access below use the same table.
    const auto dictionary = CurrentDictionary();
    // The sign is tested before the cast to an unsigned type, and the comparison is "at least"
    // because the size itself is one past the end: for CT, 58 is the last valid index and 59 gives
    // null. With an empty dictionary each index is rejected, 0 included.
    if (index < 0 || static_cast<std::size_t>(index) >= dictionary.size())
        return nullptr;
    // Returns the address of the table row itself, which is why it outlives the local span.
    return &dictionary[static_cast<std::size_t>(index)];
}

// Searches the table of the current type. Code handling a report whose type may differ from the
// current one needs the overload that takes the type.
const DoseAttribute* FindAttributeByName(std::string_view text, KindFilter kind) {
    return FindAttributeByName(text, kind, GetCurrentSrType());
}

// Uses the current type in the same way, which matters more for keys than for names: (0x0164,
// 0x0062) finds "KVP" under CT but "X-Ray Filter Material" under projection X-ray.
const DoseAttribute* FindAttributeByKey(AttributeKey key, KindFilter kind) {
    return FindAttributeByKey(key, kind, GetCurrentSrType());
}

// Scans in table order and returns the first hit, so names that occur twice depend on the kind
// filter. In the projection table "Acquisition Plane" with AnyKind gives the Accumulated row,
// which comes first; the Event row is reached with the Event kind or by its display name
// "Acquisition Plane in Irradiation Event". The container field is not looked at, so a caller
// reading SR content has to enforce it itself.
const DoseAttribute* FindAttributeByName(std::string_view text, KindFilter kind, SrType type) {
    for (const DoseAttribute& entry : DictionaryOf(type)) {
        // The filter is compared for equality and is not a bit mask. Kinds must not be combined
        // with OR: Dataset 0x200 | Observer 0x400 is 0x600, which is Event. Likewise Event does
        // not include EventPart.
        if (!entry.Matches(kind))
            continue;
        // The test for a present display name comes first because many entries have none; without
        // it, an empty search text would match the first such entry instead of finding nothing.
        if (entry.displayName[0] != '\0' && equalsIgnoringAsciiCase(entry.displayName, text))
            return &entry;
        // The concept name is tried even when a display name exists, so both "Gender" and
        // "PatientsSex" lead to the same entry. Within one row the order of the two tests does not
        // affect the result.
        if (equalsIgnoringAsciiCase(entry.name, text))
            return &entry;
    }
    // Reached when the type has no table, the text matches no name, or the matching rows are all
    // of another kind.
    return nullptr;
}

// Keys are unique within a table, so at most one row can match and the kind only confirms or
// rejects it. The kind of a key can differ by type: (0x0002, 0x0001), "Procedure reported", is a
// Document entry for CT but an Observer entry in the other two tables, so a Document filter finds
// it only for CT.
const DoseAttribute* FindAttributeByKey(AttributeKey key, KindFilter kind, SrType type) {
    // Both halves of the key count: under CT, group 0x0010 holds the patient tags as well as
    // (0x0010, 0x0001), "Start of X-ray Irradiation".
    for (const DoseAttribute& entry : DictionaryOf(type))
        if (entry.GetKey() == key && entry.Matches(kind))
            return &entry;
    // Null covers both an unknown key and a known key whose entry has another kind.
    return nullptr;
}

// Accepts two code values for the procedure context, while the CT table lists only G-C232; a
// lookup by the table's code alone would miss items coded G-C32C. The scheme has to match as well,
// since a code value has meaning only within its coding scheme. Both comparisons are exact, so
// lower case or padding blanks give false, as does another SRT code such as G-C171, the
// laterality.
bool IsProcedureContextCode(std::string_view codeValue, std::string_view codingScheme) {
    return codingScheme == "SRT" && (codeValue == "G-C232" || codeValue == "G-C32C");
}
