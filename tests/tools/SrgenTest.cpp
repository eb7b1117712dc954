// The dose SR generator: presets and corpus files read back strictly by DCMTK
// and carry exactly what was put in.

#include "SrCorpus.h"
#include "SrPresets.h"
#include "SrWriter.h"
#include "TestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmsr/dsrdoc.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <charconv>
#include <set>
#include <sstream>

namespace {

// Missing optional header attributes make DCMTK warn on every read.
const bool g_quiet = (OFLog::configure(OFLogger::ERROR_LOG_LEVEL), true);

// Copies each part through c_str(), so the strings are rebuilt whatever string class DCMTK is
// configured with. A part the file lacks comes back as an empty string, so the result cannot tell
// absent from empty.
SrCode fromDcmtk(const DSRCodedEntryValue& code) {
    return {code.getCodeValue().c_str(), code.getCodingSchemeDesignator().c_str(),
            code.getCodeMeaning().c_str()};
}

// Value types not listed here fall into Container, and toNode() then reads no value for them. A
// value type added to SrValueType needs its case here too, or its content would be lost without an
// error on the way back.
SrValueType typeOf(DSRTypes::E_ValueType type) {
    switch (type) {
    case DSRTypes::VT_Text:
        return SrValueType::Text;
    case DSRTypes::VT_Code:
        return SrValueType::Code;
    case DSRTypes::VT_Num:
        return SrValueType::Num;
    case DSRTypes::VT_UIDRef:
        return SrValueType::UidRef;
    case DSRTypes::VT_DateTime:
        return SrValueType::DateTime;
    case DSRTypes::VT_Date:
        return SrValueType::Date;
    case DSRTypes::VT_Time:
        return SrValueType::Time;
    case DSRTypes::VT_PName:
        return SrValueType::PName;
    default:
        return SrValueType::Container;
    }
}

// The default covers plain "contains" and also the root item, which has no real parent
// relationship. Any relation without its own case would come back as Contains and so differ from
// what was written.
SrRelation relationOf(DSRTypes::E_RelationshipType relation) {
    switch (relation) {
    case DSRTypes::RT_hasObsContext:
        return SrRelation::HasObsContext;
    case DSRTypes::RT_hasConceptMod:
        return SrRelation::HasConceptMod;
    case DSRTypes::RT_hasProperties:
        return SrRelation::HasProperties;
    case DSRTypes::RT_inferredFrom:
        return SrRelation::InferredFrom;
    default:
        return SrRelation::Contains;
    }
}

// The subtree at the cursor, converted back; the cursor ends where it started.
SrNode toNode(DSRDocumentTree& tree) {
    // The item's own values are copied before the cursor moves down, because the recursive calls
    // ask the same tree for its current item.
    DSRContentItem& item = tree.getCurrentContentItem();
    SrNode node;
    node.type = typeOf(item.getValueType());
    node.relation = relationOf(item.getRelationshipType());
    node.conceptName = fromDcmtk(item.getConceptName());
    if (node.type == SrValueType::Code) {
        node.code = fromDcmtk(item.getCodeValue());
    } else if (node.type == SrValueType::Num) {
        // The number stays the text held by DCMTK and is not parsed, so a value like "0.28" is
        // compared digit for digit and not through a rounded double.
        node.number = item.getNumericValue().getNumericValue().c_str();
        node.unit = fromDcmtk(item.getNumericValue().getMeasurementUnit());
    } else if (node.type != SrValueType::Container) {
        // Text, UID, date, time and person name items all keep their value as a string, so one
        // branch serves them. A container has no value and leaves all value fields empty.
        node.text = item.getStringValue().c_str();
    }
    // goDown() returns 0 for an item without children and leaves the cursor in place, so goUp()
    // belongs inside this branch: called for a leaf it would climb past the item. Each recursive
    // call returns with the cursor on the child it converted, which is what lets gotoNext() step
    // to that child's next sibling.
    if (tree.goDown() > 0) {
        do {
            node.children.push_back(toNode(tree));
        } while (tree.gotoNext() > 0);
        tree.goUp();
    }
    return node;
}

// A file read with no read flags, i.e. as strictly as DCMTK can.
struct StrictRead {
    // The steps run only while the previous one succeeded, so status keeps the first failure and
    // root stays a default node. Check status before looking at root, otherwise a failed read
    // looks like an empty report.
    explicit StrictRead(const std::filesystem::path& path) {
        status = file.loadFile(path.c_str());
        if (status.good()) {
            status = document.read(*file.getDataset(), 0);
        }
        if (status.good() && document.getTree().gotoRoot() > 0) {
            root = toNode(document.getTree());
        }
    }
    // The result of the lookup is ignored, so a missing attribute and an empty one both give "".
    // Tests that need to know whether an attribute is present ask the dataset with tagExists()
    // instead.
    std::string attribute(const DcmTagKey& tag) {
        OFString value;
        file.getDataset()->findAndGetOFString(tag, value);
        return value.c_str();
    }

    // Kept after the report tree has been converted, since attribute() and the tests go on reading
    // the dataset, and the patient choices test edits it in memory.
    DcmFileFormat file;
    DSRDocument document;
    OFCondition status;
    SrNode root;
};

// The node must not be null. std::from_chars ignores the locale, so the decimal point is read the
// same on each machine. Text that is no number leaves the value at 0.
double number(const SrNode* node) {
    double value = 0;
    std::from_chars(node->number.data(), node->number.data() + node->number.size(), value);
    return value;
}

// Concept name code items, anywhere in the dataset, whose meaning is `meaning`.
void conceptItems(DcmItem& item, const std::string& meaning, std::vector<DcmItem*>& out) {
    // Looks only at this item's own level; the descent happens through the content sequence below.
    // Parents are therefore added before their children and siblings in file order. The pointers
    // in `out` belong to the dataset and are valid only as long as it lives.
    DcmSequenceOfItems* names = nullptr;
    if (item.findAndGetSequence(DCM_ConceptNameCodeSequence, names).good() && names->card() > 0) {
        OFString text;
        // The match is by meaning, not by code value, because the caller looks for items whose
        // code value has been taken away.
        if (names->getItem(0)->findAndGetOFString(DCM_CodeMeaning, text).good() && text.c_str() == meaning) {
            out.push_back(names->getItem(0));
        }
    }
    DcmSequenceOfItems* content = nullptr;
    if (item.findAndGetSequence(DCM_ContentSequence, content).good()) {
        for (unsigned long i = 0; i < content->card(); ++i) {
            conceptItems(*content->getItem(i), meaning, out);
        }
    }
}

// Fixed identifiers let a test compare what it reads with literal values. The study, series and
// instance UIDs differ in their last component, so a mix-up between them would show.
SrHeader sampleHeader() {
    SrHeader header;
    header.patientId = "P-17";
    header.patientName = "Doe^John";
    header.patientSex = "M";
    header.patientAge = "054Y";
    header.studyDate = "20240305";
    header.studyTime = "101000";
    header.performingPhysician = "Smith^Anna";
    header.studyInstanceUid = "1.2.826.0.1.3680043.10.1234.99.1";
    header.seriesInstanceUid = "1.2.826.0.1.3680043.10.1234.99.2";
    header.sopInstanceUid = "1.2.826.0.1.3680043.10.1234.99.3";
    header.manufacturer = "SIEMENS";
    return header;
}

} // namespace

// Takes one report through the whole round trip: options to node tree, tree to file, file back to
// a tree by a strict read. The added acquisition fills optional parts that the default ones leave
// out.
TEST(SrgenPresets, CtReportReadsBackStrictlyWithEveryValue) {
    testsupport::ScratchDir dir;
    SrCtOptions options;
    SrCtAcquisition dualSource;
    dualSource.protocol = "DS Cardio";
    // The second entry of each source is its tube voltage: the "140" of source B is looked up
    // below as a KVP of 140 kV. Having two sources also makes the "Number of X-Ray Sources" item
    // read 2.
    dualSource.sources = {{"A", "80", "500", "480", "0.28"}, {"B", "140", "300", "290", "0.28"}};
    dualSource.ssde = "11.3";
    dualSource.waterEquivalentDiameter = "262";
    // Only the CTDIvol alert value is set. The DLP one stays empty, and the check further down
    // expects no item for it, not an empty item.
    dualSource.ctdiVolAlertValue = "8";
    dualSource.alertReason = "Obese patient";
    // Alert and notification each carry their own reason, which is why "Reason for Proceeding" is
    // found twice in the acquisition but read as "Obese patient" inside the alert details.
    dualSource.notificationReason = "Repeat scan";
    // Appended behind the two acquisitions the options start with, so it is found at index 2 of
    // three.
    options.acquisitions.push_back(dualSource);
    const SrNode written = makeCtReport(options);
    std::string error;
    ASSERT_TRUE(writeDoseSr((dir / "ct.dcm").string(), sampleHeader(), written, &error)) << error;

    StrictRead read(dir / "ct.dcm");
    ASSERT_TRUE(read.status.good()) << read.status.text();
    EXPECT_EQ(read.document.getDocumentType(), DSRTypes::DT_XRayRadiationDoseSR);
    EXPECT_EQ(read.attribute(DCM_SOPClassUID), kSrDoseSopClassUid);
    EXPECT_EQ(read.attribute(DCM_PerformingPhysicianName), "Smith^Anna");
    EXPECT_EQ(read.attribute(DCM_PatientAge), "054Y");
    EXPECT_EQ(read.attribute(DCM_StudyInstanceUID), "1.2.826.0.1.3680043.10.1234.99.1");
    // Equality of the trees shows that writing and reading lose nothing, but a value missing from
    // both sides would pass. The checks that follow look at single items for that reason.
    EXPECT_TRUE(read.root == written);

    const auto acquisitions = read.root.findAll("CT Acquisition");
    ASSERT_EQ(acquisitions.size(), 3u);
    EXPECT_EQ(acquisitions[0]->findAll("Acquisition Protocol")[0]->text, "Topogram");
    const auto sources = acquisitions[2]->findAll("CT X-Ray Source Parameters");
    ASSERT_EQ(sources.size(), 2u);
    const auto kvp = sources[1]->findAll("KVP");
    ASSERT_EQ(kvp.size(), 1u);
    EXPECT_EQ(kvp[0]->number, "140");
    EXPECT_EQ(kvp[0]->unit.value, "kV");
    EXPECT_EQ(acquisitions[2]->findAll("Number of X-Ray Sources")[0]->number, "2");
    const auto ssde = acquisitions[2]->findAll("Size Specific Dose Estimate");
    ASSERT_EQ(ssde.size(), 1u);
    // The water equivalent diameter is not a sibling of the estimate but its child, linked as the
    // value the estimate was inferred from.
    ASSERT_EQ(ssde[0]->children.size(), 1u);
    EXPECT_EQ(ssde[0]->children[0].relation, SrRelation::InferredFrom);
    EXPECT_EQ(ssde[0]->children[0].number, "262");
    const auto alert = acquisitions[2]->findAll("Dose Check Alert Details");
    ASSERT_EQ(alert.size(), 1u);
    EXPECT_TRUE(alert[0]->findAll("DLP Alert Value").empty());
    EXPECT_EQ(alert[0]->findAll("Reason for Proceeding")[0]->text, "Obese patient");
    EXPECT_EQ(acquisitions[2]->findAll("Reason for Proceeding").size(), 2u);
    EXPECT_TRUE(acquisitions[1]->findAll("Dose Check Alert Details").empty());
}

// Uses both projection planes and the mammography preset, because their structure depends on
// modifiers and repeated containers: each plane has its own totals, and each breast its own
// glandular dose.
TEST(SrgenPresets, BiplaneAndMammographyKeepTheirStructure) {
    testsupport::ScratchDir dir;
    SrProjectionOptions projection;
    projection.totals = {SrProjectionTotals{}, SrProjectionTotals{}};
    projection.totals[0].plane = {"113620", "DCM", "Plane A"};
    projection.totals[1].plane = {"113621", "DCM", "Plane B"};
    // Copies the code from the totals, so the event and the accumulated dose name the same plane.
    // Only the second of the three default events moves to plane B.
    projection.events[1].plane = projection.totals[1].plane;
    // Adds to the one filter the event already has, hence the two filter containers expected after
    // reading.
    projection.events[1].filters.push_back({});
    const SrNode xray = makeProjectionReport(projection);
    // Default mammography options give four irradiation events and two accumulated glandular
    // doses, the second of them for the right breast.
    const SrNode mammo = makeMammoReport({});
    ASSERT_TRUE(writeDoseSr((dir / "xray.dcm").string(), sampleHeader(), xray));
    ASSERT_TRUE(writeDoseSr((dir / "mammo.dcm").string(), sampleHeader(), mammo));

    StrictRead readXray(dir / "xray.dcm");
    ASSERT_TRUE(readXray.status.good()) << readXray.status.text();
    EXPECT_TRUE(readXray.root == xray);
    const auto totals = readXray.root.findAll("Accumulated X-Ray Dose Data");
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[1]->findAll("Acquisition Plane")[0]->code.meaning, "Plane B");
    const auto events = readXray.root.findAll("Irradiation Event X-Ray Data");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]->findAll("Acquisition Plane")[0]->code.meaning, "Plane B");
    EXPECT_EQ(events[1]->findAll("X-Ray Filters").size(), 2u);

    StrictRead readMammo(dir / "mammo.dcm");
    ASSERT_TRUE(readMammo.status.good()) << readMammo.status.text();
    EXPECT_TRUE(readMammo.root == mammo);
    EXPECT_EQ(readMammo.root.findAll("Irradiation Event X-Ray Data").size(), 4u);
    const auto doses = readMammo.root.findAll("Accumulated Average Glandular Dose");
    ASSERT_EQ(doses.size(), 2u);
    ASSERT_EQ(doses[1]->children.size(), 1u);
    EXPECT_EQ(doses[1]->children[0].relation, SrRelation::HasConceptMod);
    EXPECT_EQ(doses[1]->children[0].code.meaning, "Right breast");
}

TEST(SrgenWriter, EmptyCodePartsAreLeftOutOfTheFile) {
    testsupport::ScratchDir dir;
    SrNode root = makeCtReport({});
    // Clears the code value only and keeps scheme and meaning, so the file must drop one element
    // of the code and still write the other two.
    for (SrNode* kvp : root.findAll("KVP")) {
        kvp->conceptName.value.clear();
    }
    // Only the first comment loses value and scheme. The second keeps its code and serves as the
    // counterpart: its value 121106 must still be in the file.
    root.findAll("Comment")[0]->conceptName = {"", "", "Comment"};
    ASSERT_TRUE(writeDoseSr((dir / "nocode.dcm").string(), sampleHeader(), root));

    // Reads the plain dataset instead of a StrictRead, whose converted codes hold "" both for an
    // empty element and for an absent one.
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile((dir / "nocode.dcm").c_str()).good());
    std::vector<DcmItem*> kvps;
    conceptItems(*file.getDataset(), "KVP", kvps);
    ASSERT_EQ(kvps.size(), 2u);
    OFString scheme;
    for (DcmItem* kvp : kvps) {
        EXPECT_FALSE(kvp->tagExists(DCM_CodeValue));
        EXPECT_TRUE(kvp->findAndGetOFString(DCM_CodingSchemeDesignator, scheme).good());
        EXPECT_EQ(scheme, "DCM");
    }
    std::vector<DcmItem*> comments;
    // Relies on the collected items having the same order as findAll() gave above, so that index 0
    // is the comment whose code was emptied.
    conceptItems(*file.getDataset(), "Comment", comments);
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_FALSE(comments[0]->tagExists(DCM_CodeValue));
    EXPECT_FALSE(comments[0]->tagExists(DCM_CodingSchemeDesignator));
    OFString value;
    EXPECT_TRUE(comments[1]->findAndGetOFString(DCM_CodeValue, value).good());
    EXPECT_EQ(value, "121106");
}

TEST(SrgenWriter, HeaderDecidesClassAndPresenceOfAttributes) {
    testsupport::ScratchDir dir;
    SrHeader header;
    header.sopClassUid = kSrComprehensiveSopClassUid;
    // Without this the writer would fill in missing UIDs, and the checks for an absent study and
    // instance UID below would fail.
    header.generateMissingUids = false;
    ASSERT_TRUE(writeDoseSr((dir / "bare.dcm").string(), header, makeMammoReport({})));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile((dir / "bare.dcm").c_str()).good());
    OFString value;
    file.getDataset()->findAndGetOFString(DCM_SOPClassUID, value);
    EXPECT_EQ(value, kSrComprehensiveSopClassUid);
    // The class is stored twice, in the dataset and in the file's meta header. Both have to follow
    // the header given, or readers that trust one or the other would disagree.
    file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, value);
    EXPECT_EQ(value, kSrComprehensiveSopClassUid);
    for (const DcmTagKey& tag : {DCM_PatientName, DCM_PatientID, DCM_StudyDate, DCM_Manufacturer,
                                 DCM_StudyInstanceUID, DCM_SOPInstanceUID}) {
        EXPECT_FALSE(file.getDataset()->tagExists(tag)) << DcmTag(tag).getTagName();
    }

    // A report whose root is a text item is refused: the call returns false, explains itself in
    // `error` and leaves no file behind.
    std::string error;
    EXPECT_FALSE(
        writeDoseSr((dir / "text.dcm").string(), header, SrNode::textItem({"1", "DCM", "x"}, "x"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "text.dcm"));
}

TEST(SrgenCorpus, SameSeedSameFilesAllStrictAndConsistent) {
    testsupport::ScratchDir dir;
    // The same count and seed are used twice and a neighbouring seed once. Files are compared by
    // index, so the generator must return its paths in a repeatable order.
    const auto first = generateCorpus((dir / "a").string(), 30, 7);
    const auto again = generateCorpus((dir / "b").string(), 30, 7);
    const auto other = generateCorpus((dir / "c").string(), 30, 8);
    ASSERT_EQ(first.size(), 30u);
    ASSERT_EQ(again.size(), 30u);
    size_t differing = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(std::filesystem::path(first[i]).filename(), std::filesystem::path(again[i]).filename());
        EXPECT_EQ(testsupport::readFile(first[i]), testsupport::readFile(again[i])) << first[i];
        // Counts the files that change with the seed. All 30 must differ, so no file may be
        // independent of it.
        differing += testsupport::readFile(first[i]) != testsupport::readFile(other[i]) ? 1 : 0;
    }
    EXPECT_EQ(differing, first.size());

    std::set<std::string> kinds;
    // Holds instance UIDs and irradiation event UIDs together, so a clash is caught within a file,
    // between files and between the two sorts of UID.
    std::set<std::string> uids;
    size_t eventCount = 0;
    for (const std::string& path : first) {
        StrictRead read(path);
        ASSERT_TRUE(read.status.good()) << path << ": " << read.status.text();
        EXPECT_TRUE(uids.insert(read.attribute(DCM_SOPInstanceUID)).second) << path;
        kinds.insert(read.root.findAll("Procedure reported")[0]->code.meaning);
        for (SrNode* uid : read.root.findAll("Irradiation Event UID")) {
            EXPECT_TRUE(uids.insert(uid->text).second) << path;
            ++eventCount;
        }
        const auto acquisitions = read.root.findAll("CT Acquisition");
        if (!acquisitions.empty()) {
            // For CT files the stated number of events must equal the acquisitions present, and
            // the stated total the sum of their DLP items. The tolerance of 0.011 allows a
            // difference of one unit in the second decimal.
            EXPECT_EQ(number(read.root.findAll("Total Number of Irradiation Events")[0]),
                      acquisitions.size());
            double dlp = 0;
            for (SrNode* dose : read.root.findAll("DLP")) {
                dlp += number(dose);
            }
            EXPECT_NEAR(number(read.root.findAll("CT Dose Length Product Total")[0]), dlp, 0.011) << path;
        }
    }
    // Thirty files are enough to meet all three kinds of procedure, and there are more events than
    // files.
    EXPECT_EQ(kinds.size(), 3u);
    EXPECT_GT(eventCount, first.size());
}

// The patient choices add exactly their attributes: with them removed again,
// every file is the one the defaults write.
TEST(SrgenCorpus, PatientChoicesOnlyAddOrRemoveTheirOwnAttributes) {
    testsupport::ScratchDir dir;
    const auto plain = generateCorpus((dir / "plain").string(), 25, 9);
    SrCorpusPatients patients;
    patients.bodySize = true;
    patients.requestedProcedure = true;
    patients.withoutAge = true;
    // Same count and seed as the plain corpus, so file i of one corpus is the counterpart of file
    // i of the other.
    const auto detailed = generateCorpus((dir / "detailed").string(), 25, 9, SrCorpusKind::Mixed, patients);
    ASSERT_EQ(detailed.size(), plain.size());
    int withoutDescription = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(detailed[i]);
        StrictRead before(plain[i]);
        StrictRead after(detailed[i]);
        ASSERT_TRUE(after.status.good()) << after.status.text();
        EXPECT_TRUE(after.root == before.root);
        const std::string age = before.attribute(DCM_PatientAge);
        ASSERT_FALSE(age.empty());
        EXPECT_FALSE(after.file.getDataset()->tagExists(DCM_PatientAge));
        // Starting from 0 makes a missing or unreadable value fail the lower limit, since
        // from_chars leaves the variable as it is on failure.
        double weight = 0;
        double size = 0;
        const std::string weightText = after.attribute(DCM_PatientWeight);
        const std::string sizeText = after.attribute(DCM_PatientSize);
        std::from_chars(weightText.data(), weightText.data() + weightText.size(), weight);
        std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
        EXPECT_GT(weight, 3.0) << weightText;
        EXPECT_LT(weight, 130.0) << weightText;
        EXPECT_GT(size, 0.45) << sizeText;
        EXPECT_LT(size, 2.1) << sizeText;
        const std::string description = before.attribute(DCM_StudyDescription);
        EXPECT_EQ(after.attribute(DCM_RequestedProcedureDescription), description + " (requested)");
        // The choices leave the study description out of some files. The requested procedure still
        // builds on the description of the plain file, so it is compared with `before`.
        if (!after.file.getDataset()->tagExists(DCM_StudyDescription))
            ++withoutDescription;
        else
            EXPECT_EQ(after.attribute(DCM_StudyDescription), description);

        // Undoes the choices in memory: the three additions go, age and description return.
        // Elements are kept in tag order, so the reinserted ones land at their old places and the
        // two dumps can be compared as text. That catches changes in attributes not named above.
        DcmDataset& restored = *after.file.getDataset();
        restored.findAndDeleteElement(DCM_PatientWeight);
        restored.findAndDeleteElement(DCM_PatientSize);
        restored.findAndDeleteElement(DCM_RequestedProcedureDescription);
        restored.putAndInsertString(DCM_PatientAge, age.c_str());
        restored.putAndInsertString(DCM_StudyDescription, description.c_str());
        std::ostringstream restoredDump;
        std::ostringstream plainDump;
        restored.print(restoredDump);
        before.file.getDataset()->print(plainDump);
        EXPECT_EQ(restoredDump.str(), plainDump.str());
    }
    // Some files must lose the description and some must keep it, or one branch above would never
    // have run.
    EXPECT_GT(withoutDescription, 0);
    EXPECT_LT(withoutDescription, 25);
}
