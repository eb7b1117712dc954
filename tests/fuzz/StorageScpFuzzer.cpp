// One data set as the storage SCP receives it: the file the toolkit writes
// from the network, checked, parsed, offered to a running session that takes
// every series, and answered with a status.
#include "FuzzSupport.h"

#include "dicom/SessionManager.h"
#include "dicom/StorageScp.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "extract/EncodedDataSetCheck.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace {

struct Receiver {
    SessionManager manager;
    CSessionWrapper* session = nullptr;
    std::string path;

    Receiver() {
        SelectSrType(SrType::Ct);
        manager.setAcceptEverySeries(true);
        auto running = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        running->setCriteria(QueryCriteria{});
        session = running.get();
        const std::lock_guard<std::mutex> guard(manager.lock());
        manager.enqueue(std::move(running));
        char name[] = "/tmp/velora-fuzz-scp-XXXXXX";
        const int descriptor = ::mkstemp(name);
        if (descriptor >= 0)
            ::close(descriptor);
        path = name;
    }
    ~Receiver() { ::unlink(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzsupport::QuietRun quiet;
    static Receiver receiver;
    if (std::FILE* file = std::fopen(receiver.path.c_str(), "wb")) {
        const bool written = std::fwrite(data, 1, size, file) == size;
        if (std::fclose(file) != 0 || !written)
            return 0;
    } else {
        return 0;
    }
    // The command names the UIDs the data set holds, as an honest sender's does;
    // then once with other ones.
    std::string classUid = "1.2.840.10008.5.1.4.1.1.88.67";
    std::string instanceUid = "1.2.3";
    DcmFileFormat parsed;
    if (LoadCheckedDicomFile(receiver.path, parsed, nullptr)) {
        OFString value;
        if (parsed.getDataset()->findAndGetOFString(DCM_SOPClassUID, value).good())
            classUid = value.c_str();
        if (parsed.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, value).good())
            instanceUid = value.c_str();
    }
    StorageScp scp(receiver.manager);
    (void)scp.receivedFile(receiver.path, classUid, instanceUid);
    (void)scp.receivedFile(receiver.path, classUid, instanceUid + ".9");
    // Kept reports would pile up over millions of inputs.
    const std::lock_guard<std::mutex> guard(receiver.manager.lock());
    receiver.session->reports().clear();
    return 0;
}
