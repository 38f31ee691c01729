#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "common/Base64Coder.h"
#include "common/Network.h"
#include "xml/XmlDocument.h"

namespace qse {

enum class TaskKind : int {
    NoTask = 0,
    Unknown = 1,
    GetPluginInfo = 2,
    ListCerts = 3,
    ChooseCert = 4,
    Sign = 5,
    Attachment = 6,
    Send = 7,
    CreateCertRequest = 8,
    MakePfx = 9,
    CheckApp = 10,
    PdfFile = 11
};

enum class TaskStatus : int { Ok = 0, Cancelled = 1, Failed = 2 };

// What the tasks of one process keep for the tasks after them.
struct TaskMemory {
    // The certificate filter and list format last given; a task that gives
    // none works with these.
    std::string certFilter;
    std::string listFormat;
    // Client certificates chosen for logins: URL without its last segment -> identifier.
    CertChoiceMap certChoices;
    // Until a send ends other than cancelled, a send to a data-box host
    // carries the placeholder credentials.
    bool dataBoxFirstSend = true;
    // The PFX file saved since the last certificate request (empty: none),
    // and the certificate text of the last makepfx task that gave one.
    std::string savedPfxPath;
    std::string pfxCertificates;
};

// The bytes of a node's Base64 text, which can be tens of megabytes: decoded
// in place when the document lent the text (the bytes then last while the
// document does, and the node's text is spent), otherwise into bytes.owned.
// False, with nothing decoded, when the node has no text.
bool DecodeNodeText(XmlNode node, DecodedBytes& bytes);

// Where a task's content came from; what the task may do without asking
// depends on it.
struct TaskProvenance {
    // The content came signed by a task signer (an inline package or a
    // signed download) rather than as a server's unsigned follow-up answer.
    // Signing without asking the user is allowed only for verified content.
    bool verified = false;
    // The origin that the URL launch may post unverified content's results
    // to ("scheme://host:port"); empty: none known yet.
    std::string runOrigin = {};
    // The origin of the task URL the content was downloaded from; empty when
    // the task came otherwise.
    std::string taskOrigin = {};
};

// What a running task sees of the processor.
struct TaskRun {
    XmlDocument& document;
    // The base name of the task element.
    const std::string& name;
    // Whether the task came signed by a task signer (see TaskProvenance).
    bool contentVerified = false;
    // The outcome of the task before this one in the process.
    TaskStatus previousStatus = TaskStatus::Ok;
    TaskMemory& memory;
    // Where the run's server is ("scheme://host:port"; empty: none known).
    std::string runOrigin = {};
    // Where the task itself was downloaded from ("scheme://host:port"; empty
    // for a package the request carried or a server's follow-up answer).
    std::string taskOrigin = {};
};

// The result document a task writes its outputs into, in one of its two
// forms: the separate form, whose root is named after the task, or the
// combined form of the URL launch, whose root "appresponse" takes the
// outputs in children.
class ResultForm {
public:
    ResultForm(XmlDocument& document, XmlNode root, bool combined)
        : document_(document), root_(root), combined_(combined) {}

    bool combined() const { return combined_; }
    XmlNode root() const { return root_; }
    // A new element appended to the root.
    XmlNode child(const char* name) { return root_.appendChild(document_.createElement(name)); }
    // The element of an output that the combined form puts into a child of
    // that name and the separate form into the root itself.
    XmlNode target(const char* name) { return combined_ ? child(name) : root_; }

    // Appends a text to the end of a result text. Its characters must need
    // no XML escaping (Base64 text, for one).
    using TextWriter = std::function<void(std::string& out)>;
    // Gives an element a text too large to pass through the document: the
    // writer appends it straight into the result text when the document is
    // serialised, sizeHint bytes expected. The element's text must be the
    // last text of the document (only end tags may follow it); one a document.
    void streamText(XmlNode node, std::size_t sizeHint, TextWriter writer) {
        streamed_ = node;
        streamedSize_ = sizeHint;
        writer_ = std::move(writer);
    }
    XmlNode streamedNode() const { return streamed_; }
    std::size_t streamedSize() const { return streamedSize_; }
    const TextWriter& streamedWriter() const { return writer_; }

private:
    XmlDocument& document_;
    XmlNode root_;
    bool combined_;
    XmlNode streamed_;
    std::size_t streamedSize_ = 0;
    TextWriter writer_;
};

// One task kind: its parameters, how it runs and its outputs. A new object
// is made for every task document (tasks/TaskTable.cpp); what must outlive
// the task goes to TaskMemory. A failure in any step is thrown, and the
// processor reports it once for every kind.
class Task {
public:
    virtual ~Task() = default;
    // Reads the parameters from the task document; nothing is done yet.
    virtual void read(TaskRun&) {}
    // Carries the task out and gives its outcome.
    virtual TaskStatus execute(TaskRun& run) = 0;
    // Writes the outputs of a task that ended Ok into the result document.
    virtual void writeResult(ResultForm&) const {}
};

}  // namespace qse
