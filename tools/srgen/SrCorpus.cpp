/*
 * Writes made-up radiation dose reports as DICOM files whose content is drawn from a seed and the
 * file's index. For each index generateCorpus starts a random stream, settles the kind, builds the
 * shared identity in a Context and passes both to the CT, projection or mammography builder. The
 * builder fills an options structure, sums its dose totals from the rounded texts it stores,
 * completes the header and returns the report tree. These draws share one stream, so adding or
 * moving one changes what follows it in that file. The optional patient attributes come last, from
 * a stream of their own.
 */
#include "SrCorpus.h"

#include "SrPresets.h"
#include "SrWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace {

// mt19937 and seed_seq are fully specified by the standard; the distributions
// are not, so the few needed are done by hand to keep files equal across libraries.
class Random {
public:
    // Another salt gives a stream of its own, so added choices leave the main one alone.
    Random(unsigned seed, int index, unsigned salt = 0x5eed5u) {
        // The index is part of the seed, so a file's stream does not depend on the files made
        // before it.
        std::seed_seq sequence{seed, static_cast<unsigned>(index), salt};
        m_engine.seed(sequence);
    }
    // Both ends are included: between(1, 6) with an engine value of 13 gives 1 + 13 % 6 = 2. Needs
    // low <= high; with high one below low the modulus would be zero.
    int between(int low, int high) {
        return low + static_cast<int>(m_engine() % static_cast<std::uint32_t>(high - low + 1));
    }
    // Dividing by 2^32 gives a fraction from 0 up to but not including 1, so an engine value of
    // 2147483648 turns real(100, 800) into 450. Rounding by format can still produce the text of
    // the upper end.
    double real(double low, double high) {
        return low + (high - low) * (static_cast<double>(m_engine()) / 4294967296.0);
    }
    // Takes one draw whatever the percentage, so changing a percentage does not itself shift the
    // stream.
    bool chance(int percent) { return between(1, 100) <= percent; }
    // Returns a reference into items. A result picked from a temporary array, as for the
    // collimation and the pulse rate, has to be used within the same expression.
    template <typename T, size_t N> const T& pick(const std::array<T, N>& items) {
        return items[static_cast<size_t>(between(0, static_cast<int>(N) - 1))];
    }

private:
    std::mt19937 m_engine;
};

// Locale-independent, so a host that switched the C locale still writes DICOM decimals.
std::string format(double value, int decimals) {
    char buffer[32];
    // to_chars writes no terminating null, so the text's end is taken from result.ptr.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

// Three significant digits instead of fixed decimals, which would round the small dose products to
// zero: 0.0000234567 becomes 2.35e-05.
std::string formatSmall(double value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 3);
    return std::string(buffer, result.ptr);
}

// Text that does not start with a number, the empty text included, gives 0, so a missing dose adds
// nothing to a total. Like format, it ignores the C locale.
double parse(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Pads only; a value of 100 or more would come out longer than two digits.
std::string twoDigits(int value) {
    return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

// HHMMSS for DICOM times: 45296 gives 123456. The hour wraps after 24, but the date that callers
// put in front is not advanced.
std::string clock(int secondsOfDay) {
    return twoDigits(secondsOfDay / 3600 % 24) + twoDigits(secondsOfDay / 60 % 60) +
           twoDigits(secondsOfDay % 60);
}

// twoTubes only makes a dual-source or biplane report possible, as the builder still rolls for it.
// siemens is read by the CT builder alone, for topograms, the procedure context code and the
// comment.
struct Device {
    const char* manufacturer;
    const char* model;
    const char* name;
    const char* serial;
    bool twoTubes; // dual-source CT or biplane system
    bool siemens;
};

// A row's position ends the observer UID and the number of rows steers the pick, so adding or
// reordering rows changes the files of an existing seed.
constexpr std::array<Device, 4> kCtDevices{{
    {"SIEMENS", "SOMATOM Definition Flash", "CTAWP91919", "91919", true, true},
    {"SIEMENS", "SOMATOM go.Up", "CTGO00412", "412", false, true},
    {"GE MEDICAL SYSTEMS", "Revolution CT", "REVCT01", "RV5531", false, false},
    {"TOSHIBA", "Aquilion ONE", "AQ1-77", "7A1023", false, false},
}};

constexpr std::array<Device, 3> kXrayDevices{{
    {"Siemens", "AXIOM-Artis", "AXIS01366", "123456", true, true},
    {"Philips Medical Systems", "AlluraXper", "ALLURA2", "60211", true, false},
    {"GE Healthcare", "OEC Elite MiniView", "OECMV", "E3321", false, false},
}};

// Neither flag is read for mammography.
constexpr std::array<Device, 2> kMammoDevices{{
    {"HOLOGIC, Inc.", "Selenia Dimensions", "MAMMO01", "765467656", false, false},
    {"GE MEDICAL SYSTEMS", "Senographe Pristina", "PRISTINA", "PR0042", false, false},
}};

// The code becomes the target region, the protocol names the scans that are neither topogram nor
// monitoring, and the organ appears only in the Siemens comment.
struct Region {
    SrCode code;
    const char* protocol;
    const char* organ;
};

// makeCt compares the meaning with "Head" to choose the head phantom and dose range, so that text
// must stay in step with the test there.
const std::array<Region, 6> kCtRegions{{
    {{"T-D3000", "SRT", "Chest"}, "Thorax Routine", "Thorax"},
    {{"T-D4000", "SRT", "Abdomen"}, "Abdomen Routine", "Abdomen"},
    {{"T-D1100", "SRT", "Head"}, "Head Routine", "Head"},
    {{"T-D0010", "SRT", "Entire body"}, "Polytrauma", "Abdomen"},
    {{"T-32000", "SRT", "Heart"}, "CaScore", "Cardio"},
    {{"T-D6000", "SRT", "Pelvis"}, "Pelvis", "Abdomen"},
}};

constexpr std::array<const char*, 8> kModulations{"XYZ_EC", "Z_EC",  "PULS_EC", "FIX_EC",
                                                  "OFF",    "XY_EC", "EC",      "NONE"};
constexpr std::array<const char*, 6> kFamilyNames{"Virtanen", "Smith", "Muller", "Rossi", "Dubois", "Jansen"};
constexpr std::array<const char*, 4> kFemaleNames{"Anna", "Maria", "Laura", "Aino"};
constexpr std::array<const char*, 4> kMaleNames{"John", "Peter", "Tom", "Mikko"};

// Everything a file shares with the header: identity, dates and UIDs.
struct Context {
    // Stem of the file's UIDs: .1 is the study, .2 the series, .3 the instance, and .5 the prefix
    // handed to the report builder.
    std::string uidBase;
    std::string date;
    // Seconds since midnight; the builders add their offsets to it before calling clock.
    int startSeconds = 0;
    SrHeader header;
};

// Draws the identity before the report's content. A mammography patient is always a woman of 40 to
// 75.
Context makeContext(Random& random, unsigned seed, int index, bool mammography) {
    Context context;
    context.uidBase = std::string(kSrUidRoot) + std::to_string(seed) + "." + std::to_string(index);
    const int year = random.between(2022, 2024);
    // Days stop at 28 so that each month, February included, has the day.
    context.date = std::to_string(year) + twoDigits(random.between(1, 12)) + twoDigits(random.between(1, 28));
    // The latest start is 18:59:59. Even the last of 40 projection events, 120 * 39 seconds later,
    // begins at 20:17:59, so no report runs past midnight.
    context.startSeconds = random.between(7, 18) * 3600 + random.between(0, 3599);
    const int age = mammography ? random.between(40, 75) : random.between(1, 95);
    // The short circuit takes no draw for mammography, so its stream goes on from a different
    // point than that of the other kinds.
    const bool woman = mammography || random.chance(50);

    SrHeader& header = context.header;
    header.patientId = "SRG" + std::to_string(seed) + "-" + std::to_string(index);
    header.patientName = std::string(random.pick(kFamilyNames)) + "^" +
                         (woman ? random.pick(kFemaleNames) : random.pick(kMaleNames));
    header.patientSex = woman ? "F" : "M";
    // A DICOM age is three digits and a unit: 7 gives 007Y and 42 gives 042Y.
    header.patientAge = (age < 10 ? "00" : age < 100 ? "0" : "") + std::to_string(age) + "Y";
    // The birthday falls on the study's day, which makes the age exact: a study on 20230514 at age
    // 42 gives 19810514.
    header.patientBirthDate = std::to_string(year - age) + context.date.substr(4);
    header.studyDate = context.date;
    header.studyTime = clock(context.startSeconds);
    header.seriesDate = context.date;
    header.seriesTime = clock(context.startSeconds + 1800);
    header.performingPhysician = random.chance(70) ? "Doe^Jane" : "";
    header.studyInstanceUid = context.uidBase + ".1";
    header.seriesInstanceUid = context.uidBase + ".2";
    header.sopInstanceUid = context.uidBase + ".3";
    header.specificCharacterSet = random.chance(80) ? "ISO_IR 100" : "";
    header.seriesDescription = "Radiation Dose Information";
    // The device attributes and the study description are still unset here; the builder fills them
    // in.
    return context;
}

void describeDevice(SrHeader& header, const Device& device) {
    header.manufacturer = device.manufacturer;
    header.manufacturerModelName = device.model;
    header.deviceSerialNumber = device.serial;
    header.softwareVersions = "VA10";
}

// The UID holds the kind's digit and the device's position but no seed or file index, so a device
// keeps one observer UID across files: the second CT device ends in 0.10.1.2. The values are
// positional and must follow the order of SrObserver's fields.
SrObserver observerOf(const Device& device, size_t deviceIndex, const char* kindDigit) {
    return {std::string(kSrUidRoot) + "0.10." + kindDigit + "." + std::to_string(deviceIndex + 1),
            device.name,
            device.manufacturer,
            device.model,
            device.serial,
            "Radiology Department"};
}

// Gives the index rather than the row because observerOf needs the position for the UID. The array
// serves only to deduce N.
template <size_t N> size_t pickIndex(Random& random, const std::array<Device, N>&) {
    return static_cast<size_t>(random.between(0, static_cast<int>(N) - 1));
}

// Builds the free text as "key = value" pairs parted by commas. In about 30 of 100 comments the
// organ, and only the organ, stands in quotes, and the filter entry is likewise present only at
// times.
std::string siemensComment(Random& random, const char* organ, bool head) {
    const bool quoted = random.chance(30);
    const std::string q = quoted ? "\"" : "";
    std::string comment = "Internal technical scan parameters: Organ Characteristic = " + q + organ + q +
                          ", Body Size = " + (random.chance(85) ? "Adult" : "Child") +
                          ", Body Region = " + (head ? "Head" : "Body") +
                          ", X-ray Modulation Type = " + random.pick(kModulations);
    if (random.chance(30)) {
        comment += ", Sn Filter (Tube A) = no";
    }
    return comment;
}

// Fills the device and study description of the header as well as the report, so it must run
// before the header is written.
SrNode makeCt(Random& random, Context& context) {
    const size_t deviceIndex = pickIndex(random, kCtDevices);
    const Device& device = kCtDevices[deviceIndex];
    describeDevice(context.header, device);
    SrCtOptions options;
    options.observer = observerOf(device, deviceIndex, "1");
    options.studyInstanceUid = context.header.studyInstanceUid;
    options.uidPrefix = context.uidBase + ".5";
    // Decided once for the whole report, so its scans other than topograms all have two sources or
    // all have one.
    const bool dualSource = device.twoTubes && random.chance(60);
    const Region& region = random.pick(kCtRegions);
    // Raises the upper CTDI limit from 25 to 60, selects the head phantom and sets the body region
    // in the comment.
    const bool head = region.code.meaning == "Head";
    // The count includes the topograms.
    const int count = random.chance(85) ? random.between(1, 8) : random.between(9, 30);
    // Leaves at least one real scan: a count of 2 allows one topogram, a count of 3 up to two. The
    // test for count > 1 also keeps between from being called with 1 and 0.
    const int topograms = device.siemens && count > 1 ? random.between(1, std::min(2, count - 1)) : 0;

    // Drops the acquisitions the options may start with, so that the report and its total cover
    // only the generated ones.
    options.acquisitions.clear();
    double dlpTotal = 0;
    for (int i = 0; i < count; ++i) {
        // Topograms come first and keep the preset's type, protocol and dose; only the region,
        // context, phantom and comment are set for them below.
        SrCtAcquisition acquisition = i < topograms ? SrCtAcquisition::topogram() : SrCtAcquisition{};
        acquisition.targetRegion = region.code;
        acquisition.procedureContextConcept = device.siemens ? SrCode{"G-C32C", "SRT", "Procedure Context"}
                                                             : SrCode{"G-C232", "SRT", "Procedure Context"};
        if (random.chance(40)) {
            acquisition.procedureContext = {"P5-0808F", "SRT", "CT with contrast"};
        }
        const bool monitoring = i >= topograms && random.chance(10);
        // Also drawn for a topogram, though the result is used only for later scans. Removing that
        // draw would shift the rest of the stream.
        const bool sequenced = !monitoring && random.chance(15);
        if (i >= topograms) {
            acquisition.protocol = monitoring ? "Monitoring" : region.protocol;
            if (monitoring) {
                acquisition.acquisitionType = {"113806", "DCM", "Stationary Acquisition"};
            } else if (sequenced) {
                acquisition.acquisitionType = {"113804", "DCM", "Sequenced Acquisition"};
            }
            // Lengths are in millimetres. Monitoring stays on one spot, hence the fixed 10.
            const double length = monitoring ? 10 : random.real(100, 800);
            const double ctdi = monitoring ? random.real(0.5, 3) : random.real(2, head ? 60 : 25);
            acquisition.scanningLength = format(length, 0);
            // A scan advances 40 mm a second, so 400 mm takes 10.00; monitoring takes 1.00 to 6.00
            // in half-second steps.
            acquisition.exposureTime = format(monitoring ? 0.5 * random.between(2, 12) : length / 40, 2);
            acquisition.totalCollimation =
                monitoring ? "10" : format(0.6 * random.pick(std::array{16, 32, 64}), 1);
            // The total above is 0.6 times the number of rows, such as 0.6 * 32 = 19.2.
            acquisition.singleCollimation = monitoring ? "10" : "0.6";
            // Pitch describes a moving table, so it stays empty for monitoring and sequenced
            // scans.
            acquisition.pitchFactor = monitoring || sequenced ? "" : format(random.real(0.6, 1.5), 2);
            acquisition.meanCtdiVol = format(ctdi, 2);
            // Dividing by 10 turns millimetres into centimetres: 12.35 over 450 mm gives 555.75.
            // The rounded CTDI text is used but the unrounded length, so a product of the two
            // stored texts can differ slightly.
            acquisition.dlp = format(parse(acquisition.meanCtdiVol) * length / 10, 2);
            const std::array<int, 4> kvps{80, 100, 120, 140};
            acquisition.sources.clear();
            for (int s = 0; s < (dualSource ? 2 : 1); ++s) {
                const int current = random.between(40, 500);
                // The third value is the fourth plus 0 to 20, so the larger current is never below
                // the other one.
                acquisition.sources.push_back({s == 0 ? "A" : "B", std::to_string(random.pick(kvps)),
                                               std::to_string(current + random.between(0, 20)),
                                               std::to_string(current), format(random.real(0.25, 1.0), 3)});
            }
        }
        if (head) {
            acquisition.phantom = {"113690", "DCM", "IEC Head Dosimetry Phantom"};
        }
        acquisition.comment = device.siemens ? siemensComment(random, region.organ, head) : "";
        // Summing the rounded text makes the total agree with the doses in the file, topograms
        // included. It must be read before the acquisition is moved away below.
        dlpTotal += parse(acquisition.dlp);
        options.acquisitions.push_back(std::move(acquisition));
    }
    options.totalEvents = std::to_string(count);
    options.dlpTotal = format(dlpTotal, 2);
    options.startOfIrradiation = context.date + clock(context.startSeconds + 60);
    // Allows 45 seconds for each acquisition: 8 of them starting at 10:01:00 end at 10:07:00.
    options.endOfIrradiation = context.date + clock(context.startSeconds + 60 + 45 * count);
    context.header.studyDescription = std::string("CT ") + region.code.meaning;
    return makeCtReport(options);
}

SrNode makeProjection(Random& random, Context& context) {
    const size_t deviceIndex = pickIndex(random, kXrayDevices);
    const Device& device = kXrayDevices[deviceIndex];
    describeDevice(context.header, device);
    SrProjectionOptions options;
    options.observer = observerOf(device, deviceIndex, "2");
    options.studyInstanceUid = context.header.studyInstanceUid;
    options.uidPrefix = context.uidBase + ".5";
    const bool biplane = device.twoTubes && random.chance(50);
    const std::array<SrCode, 2> planes{SrCode{"113620", "DCM", "Plane A"},
                                       SrCode{"113621", "DCM", "Plane B"}};
    const SrCode single{"113622", "DCM", "Single Plane"};

    // Running totals of one plane. Each event goes into dap and doseRp and also into either the
    // fluoro or the acq fields.
    struct Sums {
        double dap = 0, doseRp = 0, fluoroDap = 0, fluoroDoseRp = 0, fluoroTime = 0, acqDap = 0,
               acqDoseRp = 0, acqTime = 0;
    };
    // A single-plane report uses only the first entry.
    std::array<Sums, 2> sums{};
    const int count = random.chance(80) ? random.between(1, 12) : random.between(13, 40);
    options.events.clear();
    for (int i = 0; i < count; ++i) {
        SrProjectionEvent event;
        // Biplane events alternate, even ones on Plane A and odd ones on Plane B.
        const int plane = biplane ? i % 2 : 0;
        event.plane = biplane ? planes[plane] : single;
        // Events start two minutes apart, longer than the longest duration of about 60 seconds, so
        // they do not overlap.
        event.dateTimeStarted = context.date + clock(context.startSeconds + 120 * i);
        const bool fluoro = random.chance(70);
        if (!fluoro) {
            event.eventType = {"113611", "DCM", "Stationary Acquisition"};
            event.protocol = "DSA Abdomen";
            // Clears any preset mode, since a stationary acquisition has no fluoroscopy mode.
            event.fluoroMode = {};
        } else {
            event.protocol = random.chance(50) ? "FL - Abdomen" : "FL - Low Dose";
            event.fluoroMode =
                random.chance(80) ? SrCode{"113631", "DCM", "Pulsed"} : SrCode{"113630", "DCM", "Continuous"};
        }
        event.dap = formatSmall(random.real(fluoro ? 1e-6 : 5e-6, fluoro ? 5e-5 : 2e-4));
        // Derived from the dose-area text as stored: 2.35e-05 times a factor of 10 gives 0.000235.
        event.doseRp = formatSmall(parse(event.dap) * random.real(8, 25));
        event.primaryAngle = format(random.real(-90, 90), 1);
        event.secondaryAngle = format(random.real(-40, 40), 1);
        event.filters.clear();
        // The first filter is copper and the second aluminum, so aluminum never appears alone.
        const int filters = random.between(0, 2);
        for (int f = 0; f < filters; ++f) {
            if (f == 0) {
                const std::string mm = format(0.1 * random.between(1, 9), 1);
                event.filters.push_back(SrXrayFilter{{"113650", "DCM", "Strip filter"},
                                                     {"C-127F9", "SRT", "Copper or Copper compound"},
                                                     mm,
                                                     mm});
            } else {
                event.filters.push_back(SrXrayFilter{{"113650", "DCM", "Strip filter"},
                                                     {"C-120F9", "SRT", "Aluminum or Aluminum compound"},
                                                     "1.0",
                                                     "1.0"});
            }
        }
        const double duration = fluoro ? random.real(0.5, 60) : random.real(0.5, 8);
        event.irradiationDuration = format(duration, 1);
        event.pulseRate = fluoro ? format(random.pick(std::array{3.0, 7.5, 15.0}), 1) : "2";
        // The cast cuts off the fraction and the added 1 guarantees at least one pulse: 7.5 a
        // second for 10.3 seconds is 77.25, stored as 78.
        event.numberOfPulses = std::to_string(static_cast<int>(parse(event.pulseRate) * duration) + 1);
        event.kvp = format(random.real(60, 110), 0);
        event.tubeCurrent = format(random.real(fluoro ? 5 : 100, fluoro ? 120 : 800), 1);
        event.exposureTime = format(duration * random.real(20, 200), 1);
        event.distanceSourceToDetector = std::to_string(random.between(950, 1250));
        Sums& sum = sums[static_cast<size_t>(plane)];
        // As for CT, the sums take the rounded texts, so the totals match the listed events up to
        // their own rounding.
        sum.dap += parse(event.dap);
        sum.doseRp += parse(event.doseRp);
        (fluoro ? sum.fluoroDap : sum.acqDap) += parse(event.dap);
        (fluoro ? sum.fluoroDoseRp : sum.acqDoseRp) += parse(event.doseRp);
        (fluoro ? sum.fluoroTime : sum.acqTime) += parse(event.irradiationDuration);
        options.events.push_back(std::move(event));
    }
    options.totals.clear();
    // Both planes of a biplane report get a total, even when a lone event leaves Plane B at zero.
    for (int p = 0; p < (biplane ? 2 : 1); ++p) {
        const Sums& sum = sums[static_cast<size_t>(p)];
        options.totals.push_back(
            {biplane ? planes[static_cast<size_t>(p)] : single, formatSmall(sum.dap), formatSmall(sum.doseRp),
             formatSmall(sum.fluoroDap), formatSmall(sum.fluoroDoseRp), format(sum.fluoroTime, 1),
             formatSmall(sum.acqDap), formatSmall(sum.acqDoseRp), format(sum.acqTime, 1)});
    }
    context.header.studyDescription = biplane ? "Coronary angiography" : "Fluoroscopy abdomen";
    return makeProjectionReport(options);
}

// Builds up to six exposures and the accumulated dose of each breast that was exposed.
SrNode makeMammo(Random& random, Context& context) {
    const size_t deviceIndex = pickIndex(random, kMammoDevices);
    SrMammoOptions options;
    options.observer = observerOf(kMammoDevices[deviceIndex], deviceIndex, "3");
    describeDevice(context.header, kMammoDevices[deviceIndex]);
    options.studyInstanceUid = context.header.studyInstanceUid;
    options.uidPrefix = context.uidBase + ".5";
    const std::array<SrCode, 2> views{SrCode{"R-10242", "SRT", "cranio-caudal"},
                                      SrCode{"R-10226", "SRT", "medio-lateral oblique"}};
    const int count = random.between(1, 6);
    std::array<double, 2> agd{};
    std::array<bool, 2> seen{};
    options.events.clear();
    for (int i = 0; i < count; ++i) {
        // Two views for each side in turn: events 0 and 1 are left, 2 and 3 right, 4 and 5 left
        // again. A lone event draws its side.
        const size_t side = static_cast<size_t>(count == 1 ? random.between(0, 1) : (i / 2) % 2);
        const size_t view = static_cast<size_t>(i % 2);
        SrMammoEvent event;
        event.dateTimeStarted = context.date + clock(context.startSeconds + 90 * i);
        event.laterality = side == 0 ? SrCode{"G-A101", "SRT", "Left"} : SrCode{"G-A100", "SRT", "Right"};
        event.view = views[view];
        event.protocol = std::string(side == 0 ? "L " : "R ") + (view == 0 ? "CC" : "MLO");
        event.averageGlandularDose = format(random.real(0.6, 2.5), 2);
        event.entranceExposureRp = format(parse(event.averageGlandularDose) * random.real(2.5, 3.2), 2);
        event.compressionThickness = std::to_string(random.between(25, 75));
        event.kvp = std::to_string(random.between(25, 34));
        event.tubeCurrent = format(random.real(60, 180), 1);
        event.exposureTime = std::to_string(random.between(300, 1800));
        // The oblique view tilts to opposite sides for the two breasts; the cranio-caudal view is
        // upright.
        event.primaryAngle = view == 0 ? "0" : (side == 0 ? "45" : "-45");
        agd[side] += parse(event.averageGlandularDose);
        seen[side] = true;
        options.events.push_back(std::move(event));
    }
    options.accumulatedDoses.clear();
    // A side without exposures gets no entry instead of a dose of 0.00; two events, for example,
    // report only the left breast.
    if (seen[0]) {
        options.accumulatedDoses.push_back({format(agd[0], 2), {"T-04030", "SRT", "Left breast"}});
    }
    if (seen[1]) {
        options.accumulatedDoses.push_back({format(agd[1], 2), {"T-04020", "SRT", "Right breast"}});
    }
    context.header.studyDescription = "Mammography screening";
    return makeMammoReport(options);
}

// The patient attributes asked for beyond the defaults, after the file's own header is made.
void describePatient(SrHeader& header, const SrCorpusPatients& patients, unsigned seed, int index) {
    // The separate salt leaves the report's own values unchanged whichever attributes are asked
    // for. Within this stream bodySize takes two draws first, so it does affect which descriptions
    // are cleared below.
    Random random(seed, index, 0xb0d1u);
    // atoi stops at the unit, so 042Y gives 42. The age must be read before withoutAge clears it.
    const int age = std::atoi(header.patientAge.c_str());
    // At age 10 the weight is 35.5 times 0.8 to 1.2, so 28.4 to 42.6, and the height 1.17 times
    // 0.92 to 1.08, so about 1.08 to 1.26.
    if (patients.bodySize) {
        // Rough growth curves: a child's weight and height follow the age, an adult's vary freely.
        const double weight = age < 18 ? (3.5 + 3.2 * age) * random.real(0.8, 1.2) : random.real(48, 115);
        const double size =
            age < 18 ? (0.52 + 0.065 * age) * random.real(0.92, 1.08) : random.real(1.50, 1.95);
        header.patientWeight = format(weight, 1);
        header.patientSize = format(size, 2);
    }
    if (patients.requestedProcedure) {
        // Copied before the study description may be cleared, so the text survives in the
        // requested procedure.
        header.requestedProcedureDescription = header.studyDescription + " (requested)";
        if (random.chance(20))
            header.studyDescription.clear();
    }
    if (patients.withoutAge)
        header.patientAge.clear();
}

// A requested kind takes no draw, so the same seed and index give other values than when Mixed
// arrives at that kind.
SrCorpusKind kindOf(SrCorpusKind requested, Random& random) {
    if (requested != SrCorpusKind::Mixed) {
        return requested;
    }
    // Rolls 1 to 70 give CT, 71 to 90 projection and 91 to 100 mammography.
    const int roll = random.between(1, 100);
    return roll <= 70 ? SrCorpusKind::Ct : roll <= 90 ? SrCorpusKind::Projection : SrCorpusKind::Mammo;
}

} // namespace

// Returns the paths in index order, or an empty list when count is not positive. The first failed
// write throws, and the files written before it stay on disk.
std::vector<std::string> generateCorpus(const std::string& folder, int count, unsigned seed,
                                        SrCorpusKind kind, const SrCorpusPatients& patients) {
    std::error_code ignored;
    // An error here does not stop the run; the result of writeDoseSr decides whether a file
    // failed.
    std::filesystem::create_directories(folder, ignored);
    std::vector<std::string> paths;
    for (int index = 0; index < count; ++index) {
        Random random(seed, index);
        const SrCorpusKind fileKind = kindOf(kind, random);
        const char* label = fileKind == SrCorpusKind::Ct           ? "ct"
                            : fileKind == SrCorpusKind::Projection ? "xray"
                                                                   : "mammo";
        // The context comes first because the builders read its UIDs and start time and add to its
        // header.
        Context context = makeContext(random, seed, index, fileKind == SrCorpusKind::Mammo);
        SrNode root = fileKind == SrCorpusKind::Ct           ? makeCt(random, context)
                      : fileKind == SrCorpusKind::Projection ? makeProjection(random, context)
                                                             : makeMammo(random, context);
        // Has to follow the builder, which sets the study description used here, and precede the
        // write.
        describePatient(context.header, patients, seed, index);
        char name[64];
        // Seed 7 and index 3 give srgen-7-00003-ct.dcm. The padding keeps names in index order up
        // to 99999.
        std::snprintf(name, sizeof name, "srgen-%u-%05d-%s.dcm", seed, index, label);
        const std::string path = (std::filesystem::path(folder) / name).string();
        std::string error;
        if (!writeDoseSr(path, context.header, root, &error)) {
            throw std::runtime_error(error);
        }
        paths.push_back(path);
    }
    return paths;
}
