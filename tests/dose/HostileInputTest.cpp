// Files built to hurt DCMTK's parser (sequences nested thousands deep, a
// Specific Character Set of thousands of values) are refused by the check
// of the encoded data set before DCMTK sees them; real files pass it.
#include "TestSupport.h"
#include "extract/DoseReportReader.h"

#include "SrPresets.h"
#include "SrWriter.h"

#include "extract/EncodedDataSetCheck.h"
#include "model/DoseReport.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The comma expression configures the logger while the globals are initialised, before a test
// runs, and then yields true. DCMTK thus logs only fatal messages, although many cases below make
// it or the check fail.
const bool g_quiet = (OFLog::configure(OFLogger::FATAL_LOG_LEVEL), true);

// The length value by which DICOM marks a sequence or item as open-ended; a delimiter closes it
// instead of a byte count.
constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;

// A data set encoder: explicit or implicit VR, either byte order.
struct Encoder {
    bool explicitVr = true;
    bool big = false;

    // Takes the value apart by shifting, so the result does not depend on the byte order of the
    // machine. 0x0040 becomes 40 00 in little endian and 00 40 in big endian.
    void u16(Bytes& out, std::uint16_t v) const {
        const unsigned char a = static_cast<unsigned char>(v & 0xFF), b = static_cast<unsigned char>(v >> 8);
        out.push_back(big ? b : a);
        out.push_back(big ? a : b);
    }
    void u32(Bytes& out, std::uint32_t v) const {
        // The halves must be swapped as well as the bytes within them: big endian writes the high
        // half first, little endian the low half.
        u16(out, static_cast<std::uint16_t>(big ? v >> 16 : v & 0xFFFF));
        u16(out, static_cast<std::uint16_t>(big ? v & 0xFFFF : v >> 16));
    }
    void tag(Bytes& out, std::uint16_t group, std::uint16_t element) const {
        u16(out, group);
        u16(out, element);
    }
    // An element header; long-form VRs carry a 4-byte length.
    void header(Bytes& out, std::uint16_t group, std::uint16_t element, const char* vr,
                std::uint32_t length) const {
        tag(out, group, element);
        // Implicit VR has no type letters, and its length takes four bytes whatever the element
        // is.
        if (!explicitVr) {
            u32(out, length);
            return;
        }
        out.push_back(static_cast<unsigned char>(vr[0]));
        out.push_back(static_cast<unsigned char>(vr[1]));
        const std::string name(vr);
        // These VRs have two reserved bytes before a 4-byte length, which makes a header of 12
        // bytes instead of 8. Only the long-form VRs used in these tests are listed; another one
        // has to be added here before it is used, or it gets the short form.
        if (name == "SQ" || name == "UN" || name == "OB" || name == "UT") {
            u16(out, 0);
            u32(out, length);
        } else {
            // The short form keeps only the low 16 bits of the length, so a value written this way
            // must stay below 65536 bytes.
            u16(out, static_cast<std::uint16_t>(length));
        }
    }
    void text(Bytes& out, std::uint16_t group, std::uint16_t element, const char* vr,
              std::string value) const {
        // DICOM values have an even length, so "1" is written as "1 " with length 2. The padding
        // comes before the header is written, because the length counts it.
        if (value.size() % 2)
            value += ' ';
        header(out, group, element, vr, static_cast<std::uint32_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    void delimiter(Bytes& out, std::uint16_t element, std::uint32_t length = 0) const {
        // Item and delimiter tags carry no VR even in explicit encodings, so they bypass header()
        // and are always a tag and a 4-byte length, 8 bytes in all.
        tag(out, 0xFFFE, element);
        u32(out, length);
    }
    // Content Sequence inside Content Sequence, depth levels, one item each,
    // around a Code Value; tag and vr name the sequence element.
    Bytes nested(int depth, bool undefinedLengths, std::uint16_t group = 0x0040,
                 std::uint16_t element = 0xA730, const char* vr = "SQ") const {
        // Built from the inside out, because a defined length can be written only once the size of
        // the content is known.
        Bytes inner;
        text(inner, 0x0008, 0x0100, "SH", "113701");
        for (int level = 0; level < depth; ++level) {
            Bytes wrapped;
            if (undefinedLengths) {
                header(wrapped, group, element, vr, kUndefined);
                delimiter(wrapped, 0xE000, kUndefined);
                wrapped.insert(wrapped.end(), inner.begin(), inner.end());
                delimiter(wrapped, 0xE00D);
                delimiter(wrapped, 0xE0DD);
            } else {
                // The 8 bytes added are the item's own tag and length. In explicit VR the Code
                // Value takes 14 bytes, so the innermost item has length 14 and its sequence 22;
                // with the 12-byte sequence header that makes 34, the item length one level
                // further out.
                header(wrapped, group, element, vr, static_cast<std::uint32_t>(inner.size() + 8));
                delimiter(wrapped, 0xE000, static_cast<std::uint32_t>(inner.size()));
                wrapped.insert(wrapped.end(), inner.begin(), inner.end());
            }
            // What was wrapped in this round becomes the content of the next.
            inner.swap(wrapped);
        }
        Bytes dataSet;
        // Modality comes first because the elements of a data set stand in ascending tag order,
        // and group 0008 precedes the sequence groups used here.
        text(dataSet, 0x0008, 0x0060, "CS", "SR");
        dataSet.insert(dataSet.end(), inner.begin(), inner.end());
        return dataSet;
    }
};

constexpr Encoder kExplicitLittle{true, false};
constexpr Encoder kImplicitLittle{false, false};
constexpr Encoder kExplicitBig{true, true};
constexpr Encoder kImplicitBig{false, true};

std::string characterSet(int values) {
    std::string text = "ISO_IR 100";
    // Starts at 1 because the first value is already there. Backslashes separate the values, so
    // the count is one more than the number of backslashes.
    for (int i = 1; i < values; ++i)
        text += "\\ISO 2022 IR 100";
    return text;
}

Bytes deflated(const Bytes& data) {
    z_stream stream{};
    // Negative window bits make zlib write a raw deflate stream without its header and checksum,
    // which is the form of DICOM's deflated transfer syntax.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound is large enough for the whole output, so the single deflate call with Z_FINISH can
    // complete the stream. The surplus is cut off afterwards by total_out.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<unsigned char*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Preamble, meta header naming the transfer syntax, then the data set.
Bytes dicomFile(const Bytes& dataSet, const std::string& syntaxUid) {
    // The 128 bytes of preamble and the four letters after them make 132 bytes, the offset at
    // which the meta header begins.
    Bytes file(128, 0);
    for (const char c : std::string("DICM"))
        file.push_back(static_cast<unsigned char>(c));
    Bytes meta;
    // The meta header is explicit little endian whatever syntax it names for the data set. It is
    // built before the group length, which counts the bytes that follow that element: a UID of 17
    // characters is padded to 18 and, with its 8-byte header, gives 26.
    kExplicitLittle.text(meta, 0x0002, 0x0010, "UI", syntaxUid);
    Bytes length;
    kExplicitLittle.header(length, 0x0002, 0x0000, "UL", 4);
    kExplicitLittle.u32(length, static_cast<std::uint32_t>(meta.size()));
    file.insert(file.end(), length.begin(), length.end());
    file.insert(file.end(), meta.begin(), meta.end());
    file.insert(file.end(), dataSet.begin(), dataSet.end());
    return file;
}

// Read while its group lasts, the meta header swallows the data set in one
// explicit OB element; read as far as its group length says, the data set
// (implicit VR) starts at that element, whose length then is "OB\0\0".
Bytes metaHidingADataSet(const Bytes& implicitDataSet) {
    // The group length written here covers the transfer syntax element only, so the OB element
    // appended next lies beyond it.
    Bytes file = dicomFile({}, "1.2.840.10008.1.2");
    // The letters "OB" and the two reserved bytes, read as a little endian length, give
    // 0x0000424F, which is 16975. That many bytes are skipped by an implicit VR reader, starting
    // with the 4-byte explicit length field.
    const std::uint32_t implicitLength = 'O' | 'B' << 8;
    kExplicitLittle.header(file, 0x0002, 0x0001, "OB",
                           static_cast<std::uint32_t>(implicitLength - 4 + implicitDataSet.size()));
    // Four of the 16975 bytes are the length field itself, so 16971 zeros fill the rest. The
    // implicit reader then arrives exactly at the first element of the data set, while the
    // explicit reader takes zeros and data set together as one value.
    file.insert(file.end(), implicitLength - 4, 0);
    file.insert(file.end(), implicitDataSet.begin(), implicitDataSet.end());
    return file;
}

struct ScanCase {
    std::string name;
    Bytes data;
    E_TransferSyntax syntax;
    const char* refusal; // part of the reason; nullptr when the data set passes
};

std::vector<ScanCase> scanCases() {
    std::vector<ScanCase> cases;
    // The lambdas below use this constant without capturing it, which the language allows because
    // it is a const int with a constant initialiser and is only passed by value. The expected
    // texts spell the limit out as 64, so they have to follow if it changes.
    const int limit = kMaxSequenceDepth;
    cases.push_back({"empty", {}, EXS_LittleEndianExplicit, nullptr});
    for (const bool undefined : {false, true}) {
        const char* lengths = undefined ? " undefined" : " defined";
        struct {
            const char* name;
            Encoder encoder;
            E_TransferSyntax syntax;
        } encodings[] = {{"explicit little", kExplicitLittle, EXS_LittleEndianExplicit},
                         {"implicit little", kImplicitLittle, EXS_LittleEndianImplicit},
                         {"explicit big", kExplicitBig, EXS_BigEndianExplicit},
                         {"implicit big", kImplicitBig, EXS_BigEndianImplicit}};
        for (const auto& e : encodings) {
            // Depth 64 must pass and 65 must not, in each of the four encodings with both kinds of
            // length: 16 cases in all.
            cases.push_back({std::string(e.name) + lengths + " at the limit",
                             e.encoder.nested(limit, undefined), e.syntax, nullptr});
            cases.push_back({std::string(e.name) + lengths + " one past",
                             e.encoder.nested(limit + 1, undefined), e.syntax, "nested more than 64"});
        }
    }
    // Implicit VR: an element the dictionary does not know is a sequence
    // only when its length is undefined, as DCMTK reads it.
    cases.push_back({"implicit unknown element of undefined length counts",
                     kImplicitLittle.nested(limit + 1, true, 0x0009, 0x1010), EXS_LittleEndianImplicit,
                     "nested more than 64"});
    cases.push_back({"explicit UN of undefined length is read as implicit",
                     [] {
                         Bytes out;
                         kExplicitLittle.header(out, 0x0009, 0x1010, "UN", kUndefined);
                         kExplicitLittle.delimiter(out, 0xE000, kUndefined);
                         // These 64 levels alone would pass. The UN element around them is one
                         // more sequence and takes the depth to 65, which is noticed only if its
                         // content is read as implicit VR.
                         const Bytes inner = kImplicitLittle.nested(limit, true);
                         out.insert(out.end(), inner.begin(), inner.end());
                         kExplicitLittle.delimiter(out, 0xE00D);
                         kExplicitLittle.delimiter(out, 0xE0DD);
                         return out;
                     }(),
                     EXS_LittleEndianExplicit, "nested more than 64"});
    cases.push_back(
        {"guessed encoding", kImplicitLittle.nested(limit + 1, false), EXS_Unknown, "nested more than 64"});
    // The nesting shows only after inflating, so the check has to look into the decompressed data.
    cases.push_back({"deflated", deflated(kExplicitLittle.nested(limit + 1, true)),
                     EXS_DeflatedLittleEndianExplicit, "nested more than 64"});
    cases.push_back({"deflated shallow", deflated(kExplicitLittle.nested(3, false)),
                     EXS_DeflatedLittleEndianExplicit, nullptr});
    // Fragments of encapsulated pixel data are not data sets.
    cases.push_back({"pixel data fragments",
                     [] {
                         Bytes out;
                         kExplicitLittle.header(out, 0x7FE0, 0x0010, "OB", kUndefined);
                         // This would be refused as a data set. Placed in a fragment it is just
                         // bytes, and the case passes only if fragments are skipped by their
                         // length.
                         const Bytes fake = kExplicitLittle.nested(limit + 1, true);
                         // The first item of encapsulated pixel data is the offset table, which
                         // may be empty; the fragments follow it.
                         kExplicitLittle.delimiter(out, 0xE000, 0);
                         kExplicitLittle.delimiter(out, 0xE000, static_cast<std::uint32_t>(fake.size()));
                         out.insert(out.end(), fake.begin(), fake.end());
                         kExplicitLittle.delimiter(out, 0xE0DD);
                         return out;
                     }(),
                     EXS_LittleEndianExplicit, nullptr});

    const Bytes whole = kExplicitLittle.nested(3, false);
    // The data end with the six characters of the Code Value, so cutting three leaves its header
    // intact and its length too large.
    cases.push_back({"truncated in a value", Bytes(whole.begin(), whole.end() - 3), EXS_LittleEndianExplicit,
                     "runs past the end"});
    // Three bytes are less than the four of a tag.
    cases.push_back({"truncated in a tag", Bytes(whole.begin(), whole.begin() + 3), EXS_LittleEndianExplicit,
                     "truncated"});
    const Bytes open = kExplicitLittle.nested(3, true);
    // Each open level ends with an item delimiter and a sequence delimiter of 8 bytes each.
    // Dropping 16 bytes leaves just the outermost level without its end.
    cases.push_back({"undefined sequence never closed", Bytes(open.begin(), open.end() - 16),
                     EXS_LittleEndianExplicit, "data end inside"});
    cases.push_back({"length past the end",
                     [] {
                         Bytes out;
                         // Close to the largest length but not the undefined one, so it has to be
                         // taken as a byte count, of which only 10 are present.
                         kExplicitLittle.header(out, 0x0040, 0xA160, "UT", 0xFFFF0000u);
                         out.insert(out.end(), 10, 'x');
                         return out;
                     }(),
                     EXS_LittleEndianExplicit, "runs past the end"});
    cases.push_back({"item longer than its sequence",
                     [] {
                         Bytes out;
                         // Eight bytes hold the item's header and nothing more. The 64 bytes the
                         // item claims do follow in the data, so the fault lies in passing the end
                         // of the sequence, not the end of the data.
                         kExplicitLittle.header(out, 0x0040, 0xA730, "SQ", 8);
                         kExplicitLittle.delimiter(out, 0xE000, 64);
                         out.insert(out.end(), 64, 0);
                         return out;
                     }(),
                     EXS_LittleEndianExplicit, "item runs past"});
    cases.push_back({"element where an item belongs",
                     [] {
                         Bytes out;
                         kExplicitLittle.header(out, 0x0040, 0xA730, "SQ", kUndefined);
                         // A plain element stands directly in the sequence, with no item around
                         // it.
                         kExplicitLittle.text(out, 0x0008, 0x0100, "SH", "1");
                         kExplicitLittle.delimiter(out, 0xE0DD);
                         return out;
                     }(),
                     EXS_LittleEndianExplicit, "expects an item"});
    cases.push_back({"unknown VR",
                     [] {
                         Bytes out;
                         kExplicitLittle.text(out, 0x0008, 0x0060, "Q!", "SR");
                         return out;
                     }(),
                     EXS_LittleEndianExplicit, "unknown VR"});

    for (const int values : {kMaxCharacterSetValues, kMaxCharacterSetValues + 1}) {
        // The text "holds 9" ties the limit to 8 values: the case one past it has 9, and the
        // reason has to name the number found.
        const char* refusal = values > kMaxCharacterSetValues ? "Specific Character Set holds 9" : nullptr;
        Bytes top;
        kExplicitLittle.text(top, 0x0008, 0x0005, "CS", characterSet(values));
        cases.push_back({values > kMaxCharacterSetValues ? "character set one value too many"
                                                         : "character set at the limit",
                         top, EXS_LittleEndianExplicit, refusal});
        // An item has a character set of its own.
        Bytes inItem;
        kImplicitLittle.header(inItem, 0x0040, 0xA730, "SQ", kUndefined);
        kImplicitLittle.delimiter(inItem, 0xE000, kUndefined);
        kImplicitLittle.text(inItem, 0x0008, 0x0005, "CS", characterSet(values));
        kImplicitLittle.delimiter(inItem, 0xE00D);
        kImplicitLittle.delimiter(inItem, 0xE0DD);
        cases.push_back({values > kMaxCharacterSetValues ? "item character set one too many"
                                                         : "item character set at the limit",
                         inItem, EXS_LittleEndianImplicit, refusal});
    }
    // Events counted by their Irradiation Event UID concept, in items of the content tree.
    for (const int events : {kMaxIrradiationEvents, kMaxIrradiationEvents + 1, 100001}) {
        Bytes out;
        // The sequence is left open-ended so that its size need not be known before the events are
        // appended.
        kExplicitLittle.header(out, 0x0040, 0xA730, "SQ", kUndefined);
        for (int i = 0; i < events; ++i) {
            Bytes code;
            kExplicitLittle.text(code, 0x0008, 0x0100, "SH", "113769");
            // The Code Value element is 14 bytes long. Around it come a 12-byte sequence header
            // and an 8-byte item header, the 20 added here, so each event's item has length 34 and
            // the inner sequence length 22.
            kExplicitLittle.delimiter(out, 0xE000, static_cast<std::uint32_t>(code.size() + 20));
            kExplicitLittle.header(out, 0x0040, 0xA043, "SQ", static_cast<std::uint32_t>(code.size() + 8));
            kExplicitLittle.delimiter(out, 0xE000, static_cast<std::uint32_t>(code.size()));
            out.insert(out.end(), code.begin(), code.end());
        }
        kExplicitLittle.delimiter(out, 0xE0DD);
        // 20000 events pass and 20001 do not; the largest case shows that the result stays the
        // same far above the limit.
        cases.push_back({std::to_string(events) + " irradiation events", out, EXS_LittleEndianExplicit,
                         events > kMaxIrradiationEvents ? "more than 20000 irradiation events" : nullptr});
    }
    return cases;
}

TEST(EncodedDataSetCheckTest, RefusesWhatDcmtkCannotParseSafely) {
    for (const ScanCase& c : scanCases()) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const bool passed = CheckEncodedDataSet(c.data.data(), c.data.size(), c.syntax, &reason);
        // A refused case must also give the expected reason, since otherwise a data set turned
        // down for another fault would count as a success.
        if (!c.refusal) {
            EXPECT_TRUE(passed) << reason;
        } else {
            EXPECT_FALSE(passed);
            EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
        }
    }
}

TEST(EncodedDataSetCheckTest, ReadsTheTransferSyntaxFromTheMetaHeader) {
    const Bytes deep = kImplicitLittle.nested(kMaxSequenceDepth + 1, false);
    const Bytes shallow = kImplicitLittle.nested(3, false);
    // Here no syntax is passed in: it has to come from the meta header, or be worked out from the
    // data where there is none. The nested data sets are one level past the limit, so a wrongly
    // read syntax would show as a different reason or a pass.
    const struct {
        const char* name;
        Bytes file;
        bool passes;
    } cases[] = {
        {"implicit named", dicomFile(deep, "1.2.840.10008.1.2"), false},
        {"implicit shallow", dicomFile(shallow, "1.2.840.10008.1.2"), true},
        {"big endian named",
         dicomFile(kExplicitBig.nested(kMaxSequenceDepth + 1, false), "1.2.840.10008.1.2.2"), false},
        {"deflated named",
         dicomFile(deflated(kExplicitLittle.nested(kMaxSequenceDepth + 1, true)), "1.2.840.10008.1.2.1.99"),
         false},
        // No preamble: the meta header starts the file.
        {"meta without preamble",
         [&] {
             const Bytes file = dicomFile(deep, "1.2.840.10008.1.2");
             // Cuts off the preamble and the four letters, 128 + 4 bytes.
             return Bytes(file.begin() + 132, file.end());
         }(),
         false},
        {"group length ends the meta header early", metaHidingADataSet(deep), false},
        {"bare data set", deep, false},
        {"bare shallow data set", shallow, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_EQ(CheckDicomBuffer(c.file.data(), c.file.size(), &reason), c.passes) << reason;
        if (!c.passes) {
            EXPECT_NE(reason.find("nested more than 64"), std::string::npos) << reason;
        }
        // What passes, DCMTK parses.
        DcmFileFormat parsed;
        // The parsing function must agree with the check in both directions, refusing what the
        // check refuses. It comes after the test of the reason because it is handed the same
        // string.
        EXPECT_EQ(ParseDicomBuffer(c.file.data(), c.file.size(), parsed, &reason), c.passes) << reason;
    }
}

TEST(EncodedDataSetCheckTest, EveryVendorFilePasses) {
    const auto files = testsupport::allRdsrFiles();
    // With no files the loop below would have nothing to check and the test would pass unnoticed.
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        std::string reason;
        EXPECT_TRUE(CheckDicomFile(file.string(), &reason)) << file << ": " << reason;
        // A new report for each file keeps the values of one from mixing with the next.
        DoseReport report(GetCurrentSrType());
        EXPECT_TRUE(LoadDoseReportFile(file.string(), report, &reason)) << file << ": " << reason;
    }
    std::string reason;
    EXPECT_FALSE(CheckDicomFile("/nonexistent/file.dcm", &reason));
    EXPECT_FALSE(reason.empty());
}

TEST(EncodedDataSetCheckTest, LoadFileRefusesADeeplyNestedReport) {
    testsupport::ScratchDir dir;
    const std::string deep = (dir / "deep.dcm").string();
    const std::string normal = (dir / "normal.dcm").string();
    std::string error;
    // Writing is asserted, because a file that was never written would also fail to load and look
    // like a refusal.
    ASSERT_TRUE(writeDoseSr(deep, {}, makeDeeplyNestedReport(1000), &error)) << error;
    ASSERT_TRUE(writeDoseSr(normal, {}, makeDeeplyNestedReport(4), &error)) << error;

    DoseReport report(GetCurrentSrType());
    std::string reason;
    EXPECT_FALSE(LoadDoseReportFile(deep, report, &reason));
    // The load error is followed by the check's own reason, which shows that the depth was the
    // cause and not a failure further on.
    EXPECT_NE(reason.find("Load SR file error! refused: sequences nested more than 64 deep"),
              std::string::npos)
        << reason;
    // The shallow report comes from the same generator, so depth is what separates the two
    // outcomes. It also shows that a report object can be loaded after a refused attempt.
    EXPECT_TRUE(LoadDoseReportFile(normal, report, &reason)) << reason;
}

TEST(EncodedDataSetCheckTest, LoadFileRefusesAManyValuedCharacterSetQuickly) {
    testsupport::ScratchDir dir;
    const std::string path = (dir / "charset.dcm").string();
    SrHeader header;
    // 2000 values take 10 + 1999 * 16 = 31994 bytes, which still fits the 2-byte length of a CS
    // element.
    header.specificCharacterSet = characterSet(2000);
    std::string error;
    ASSERT_TRUE(writeDoseSr(path, header, makeCtReport({}), &error)) << error;

    // The clock starts after the file is written, so only loading is measured, and a steady clock
    // is not moved by changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    DoseReport report(GetCurrentSrType());
    std::string reason;
    EXPECT_FALSE(LoadDoseReportFile(path, report, &reason));
    EXPECT_NE(reason.find("Specific Character Set holds 2000 values"), std::string::npos) << reason;
    // Only a bound that catches the quadratic read (many seconds), not a speed goal.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
