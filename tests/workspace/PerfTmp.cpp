// Temporary: time opening a 50 000-report file.
#include "SrPresets.h"
#include "SrWriter.h"
#include "dicom/SessionManager.h"
#include "dose/DoseDictionary.h"
#include "extract/CreateDoseReport.h"
#include "shell/MsgCenter.h"
#include "workspace/DoseReportFile.h"

#include <chrono>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <cstdio>
#include <fstream>
#include <string>

// Times the reading and writing of dose-report XML, with the third argument picking the mode.
// Without it, main turns one generated DICOM report into XML, repeats that count times in
// generated.xml, then times a read, a save and a read of the saved file. The other modes take
// three rounds over the generated.xml already in the folder, so a run without a third argument has
// to come first. "bare" times libxml2 alone with empty callbacks, "readonly" the reader alone, and
// any other word the reader next to xmllint.
static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// Called after the clock has been read, so emptying the queue is not timed and one round's
// messages do not pile up into the next.
static void drain() {
    while (MsgCenter::instance()->pop()) {
    }
}

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp/xmlperf";
    const int count = argc > 2 ? std::atoi(argv[2]) : 50000;
    SelectSrType(SrType::Ct);
    if (argc > 3 && std::string(argv[3]) == "bare") {
        for (int round = 0; round < 3; ++round) {
            xmlSAXHandler sax;
            std::memset(&sax, 0, sizeof sax);
            // libxml2 calls the startElementNs and endElementNs handlers only if this magic number
            // is set. The callbacks left null are skipped, so no tree is built.
            sax.initialized = XML_SAX2_MAGIC;
            sax.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                                    int, const xmlChar**) {};
            sax.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
            const double t0 = now();
            xmlParserCtxtPtr ctxt = xmlCreateFileParserCtxt((folder + "/generated.xml").c_str());
            // The handlers are copied into the context's own struct instead of swapping the
            // pointer, because xmlFreeParserCtxt frees that struct and sax lives on the stack.
            std::memcpy(ctxt->sax, &sax, sizeof sax);
            xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_HUGE);
            xmlParseDocument(ctxt);
            xmlFreeParserCtxt(ctxt);
            std::printf("bare sax %.3f s\n", now() - t0);
        }
        return 0;
    }
    if (argc > 3 && std::string(argv[3]) == "readonly") {
        for (int round = 0; round < 3; ++round) {
            SessionManager workspace;
            const double t0 = now();
            ReadDoseReportFile(folder + "/generated.xml", workspace);
            std::printf("read %d rows in %.3f s\n", workspace.rowCount(), now() - t0);
            drain();
        }
        return 0;
    }
    if (argc > 3) {
        for (int round = 0; round < 3; ++round) {
            SessionManager workspace;
            const double t0 = now();
            ReadDoseReportFile(folder + "/generated.xml", workspace);
            const double t1 = now();
            drain();
            std::printf("read %d rows in %.3f s\n", workspace.rowCount(), t1 - t0);
            // Flushed first, because the child process writes past this program's stdout buffer
            // and its line could otherwise appear ahead of ours.
            std::fflush(stdout);
            const std::string command = "/usr/bin/time -f 'xmllint %e s' xmllint --stream --noout " + folder + "/generated.xml";
            std::system(command.c_str());
        }
        return 0;
    }
    SrCtSpec spec;
    SrHeader header;
    header.patientId = "P1";
    header.patientName = "Doe^Jane";
    header.studyDescription = "Thorax";
    header.studyDate = "20240305";
    header.specificCharacterSet = "ISO_IR 192";
    writeDoseSr(folder + "/one.dcm", header, makeCtReport(spec));
    auto report = CreateDoseReport();
    report->LoadFile(folder + "/one.dcm");
    const std::string xml = report->ToXml();
    const std::string uid = spec.uidPrefix;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria Query_Dicom_Node=\"N\" "
                       "Query_Date_To=\"2030-01-01\" Query_Include_Topo=\"Y\" Procedure_reported=\"Computed "
                       "Tomography X-ray\" Version=\"2\">";
    for (int i = 0; i < count; ++i) {
        std::string copy = xml;
        for (std::size_t at = copy.find(uid); at != std::string::npos; at = copy.find(uid, at + 1))
            copy.insert(at + uid.size(), "." + std::to_string(i));
        text += copy;
    }
    text += "</Query_Criteria></root>";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(folder + "/generated.xml", std::ios::binary) << text;
    std::printf("generated %zu bytes, %d reports\n", text.size(), count);

    SessionManager workspace;
    double t0 = now();
    const bool read = ReadDoseReportFile(folder + "/generated.xml", workspace);
    double t1 = now();
    drain();
    std::printf("read %d rows: %s in %.3f s\n", workspace.rowCount(), read ? "ok" : "FAILED", t1 - t0);
    t0 = now();
    const bool saved = SaveDoseReportFile(folder + "/saved.xml", workspace);
    t1 = now();
    drain();
    std::printf("save: %s in %.3f s\n", saved ? "ok" : "FAILED", t1 - t0);
    // A fresh workspace, because reading into the first one would drop the reports as duplicates
    // of those it holds.
    SessionManager again;
    t0 = now();
    ReadDoseReportFile(folder + "/saved.xml", again);
    t1 = now();
    drain();
    std::printf("read saved %d rows in %.3f s\n", again.rowCount(), t1 - t0);
    return 0;
}
