#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/ResText.h"
#include "common/SignException.h"
#include "platform/ChildProcess.h"
#include "platform/RegularFile.h"
#include "tasks/Task.h"

namespace qse {

// Messages of the bridge, by their string ids.
enum EvkMessage : int {
    kEvkCannotStart = StringId::SignerNotStarted,
    kEvkCannotSend = StringId::SignerSendFailed,
    kEvkCannotRead = StringId::SignerReadFailed,
    kEvkWrongFormat = StringId::SignerWrongFormat,
    kEvkNotInstalled = StringId::SignerNotInstalled,
};

// The bridge's failure with one of its messages and the system's text of the
// last error as detail.
CSignException EvkFailure(EvkMessage message);

// The bridge to the sibling long-term signer, which shows a PDF document to
// the user and answers with the area of the visual signature chosen on it.
// Every failure is thrown as a CSignException of kind -27.
class CEvkSigner {
public:
    virtual ~CEvkSigner() = default;

    // Runs the sibling program on the request.
    virtual bool startBridge() = 0;
    // Writes one text as a line of the request.
    virtual bool writeLine(const std::string& text) = 0;
    // Reads the reply: its status number and its coordinates text (appended).
    virtual TaskStatus readAreaReply(std::int32_t& code, std::string& coords) = 0;
    // Waits for the started program.
    virtual bool waitForExit() { return true; }
    // Finishes the request.
    virtual bool closeInput() = 0;
    // Releases the reply.
    virtual void closeOutput() = 0;
    // Releases everything and deletes the exchange files.
    virtual void cleanup() {}

    // Writes the whole request for a PDF text.
    void sendAreaRequest(const std::string& pdfText);

protected:
    // Starts the program at path with the arguments after it; false when it
    // could not be started or waited for.
    bool runProgram(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment);

    platform::ChildProcess child_;
};

// The bridge through two files: the request, written here, and the reply
// "output.io2", written by the program into its temporary folder. Both live
// in a folder of their own, made for this run inside the temporary folder,
// readable by the user alone; the program gets it as its temporary folder.
// The folder and everything in it go when the object does.
class CEvkSignerFile : public CEvkSigner {
public:
    // Makes the folder and the empty request file.
    CEvkSignerFile();
    ~CEvkSignerFile() override;
    CEvkSignerFile(const CEvkSignerFile&) = delete;
    CEvkSignerFile& operator=(const CEvkSignerFile&) = delete;

    bool startBridge() override;
    bool writeLine(const std::string& text) override;
    TaskStatus readAreaReply(std::int32_t& code, std::string& coords) override;
    bool waitForExit() override;
    bool closeInput() override;
    void closeOutput() override;
    void cleanup() override;

private:
    int requestHandle_ = -1;
    // The exchange folder and the request file in it.
    std::string tempDirectory_;
    std::string requestFileName_;
    platform::RegularFile replyFile_;
};

}  // namespace qse
