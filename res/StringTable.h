/*
 * Declares a table of user texts in three languages and the numeric ids that name its entries.
 * Code refers to a text by a StringId constant, and the matching StringEntry carries that number
 * beside its translations. The ids are sparse, so finding an entry means comparing ids, not
 * indexing the array.
 */
#pragma once
#include <cstddef>

namespace qse {

// One user text in the three languages of the product. A null text is a
// missing entry in that language.
struct StringEntry {
    // Not a position in the table: the 103 constants of StringId are spread over the 144 numbers
    // from 102 to 245.
    int id;
    // Plain pointers, so the entry does not own its texts. Test for null before making a
    // std::string of one; an empty text is a different case from a missing one.
    const char* english;
    const char* czech;
    const char* slovak;
};

// A const object at namespace scope is private to its source file by default; extern makes this
// one table shared, and its definition must see this declaration or say extern itself.
extern const StringEntry kStringTable[];
// The array is declared without a bound, so sizeof cannot be applied to it here and a loop needs
// this separate constant as its limit.
extern const std::size_t kStringTableSize;

// The ids of the table's entries, by what the entry says.
namespace StringId {
// The ids are plain int constants, so the compiler accepts two names with the same number. A new
// id has to be checked against the others by hand; they stand in ascending order, which makes a
// clash easy to see.
inline constexpr int ProductLine = 102;
inline constexpr int LogBanner = 103;
inline constexpr int ProductCaption = 104;
inline constexpr int Attachment = 105;
inline constexpr int SignData = 106;
inline constexpr int ChooseCertificate = 107;
inline constexpr int Authentication = 108;
inline constexpr int CertificateList = 109;
inline constexpr int DataBeingSigned = 110;
inline constexpr int Sign = 111;
inline constexpr int Ok = 112;
inline constexpr int DownloadingRequest = 113;
inline constexpr int IssuedTo = 114;
inline constexpr int IssuedBy = 115;
inline constexpr int ExpirationDate = 116;
inline constexpr int IssueDate = 117;
inline constexpr int FriendlyName = 118;
inline constexpr int Cancel = 119;
inline constexpr int View = 120;
inline constexpr int Error = 121;
inline constexpr int XmlNotCreated = 122;
inline constexpr int LoginFailed = 123;
// The numbering jumps here from 123 to 131. Code must not assume that an id between two known ones
// exists.
inline constexpr int Certificate = 131;
inline constexpr int StoreAccessNotAllowed = 132;
inline constexpr int SendSms = 135;
inline constexpr int AuthenticationFailed = 138;
inline constexpr int Unverified = 139;
inline constexpr int ProviderNotSet = 140;
inline constexpr int NoContext = 141;
inline constexpr int SignFailed = 143;
inline constexpr int HashFailed = 144;
inline constexpr int HashNotCreated = 145;
inline constexpr int NoPrivateKey = 146;
inline constexpr int StoreNotOpened = 147;
inline constexpr int CertificateNotFound = 148;
inline constexpr int SignedBlobSize = 149;
inline constexpr int MemoryAllocation = 150;
inline constexpr int UnknownError = 151;
inline constexpr int LogInTo = 152;
inline constexpr int FunctionNotSupported = 153;
inline constexpr int MissingBraceInParameter = 154;
inline constexpr int MissingBraceInExpression = 155;
inline constexpr int Warning = 156;
// Distinct from Password (208) further down: the two ids select separate entries, so one cannot
// stand in for the other.
inline constexpr int PasswordLabel = 160;
inline constexpr int ConfirmPasswordLabel = 161;
inline constexpr int KeyPasswordCaption = 162;
inline constexpr int PfxPasswordCaption = 163;
inline constexpr int PasswordMismatch = 164;
inline constexpr int KeyNotGenerated = 165;
inline constexpr int CertRequestFailed = 166;
inline constexpr int PfxFailed = 167;
inline constexpr int EmptyPassword = 168;
inline constexpr int SavePfxCaption = 169;
inline constexpr int NoKeyFileName = 170;
inline constexpr int KeyFileNotCreated = 171;
inline constexpr int KeyNotSaved = 172;
inline constexpr int KeyFileNotOpened = 173;
inline constexpr int KeyNotLoaded = 174;
inline constexpr int PfxFileNotCreated = 175;
inline constexpr int PfxFileNotSaved = 176;
inline constexpr int KeyFileNotFound = 177;
inline constexpr int WrongKeyModulus = 178;
inline constexpr int PfxAlreadySaved = 179;
inline constexpr int AllFilesFilter = 181;
inline constexpr int PfxFilesFilter = 182;
inline constexpr int AttributeTooLong = 183;
inline constexpr int ScanAccessoryMissing = 184;
inline constexpr int PasswordAsciiOnly = 185;
inline constexpr int DownloadingPreview = 186;
inline constexpr int AboutCaption = 187;
inline constexpr int AboutText = 188;
inline constexpr int LaterVersionRequired = 189;
inline constexpr int FunctionNotInVersion = 190;
inline constexpr int InvalidUrlSchemeXml = 192;
inline constexpr int VisualSignature = 198;
inline constexpr int SignerNotStarted = 199;
inline constexpr int SignerSendFailed = 200;
inline constexpr int SignerReadFailed = 201;
inline constexpr int SignerWrongFormat = 202;
inline constexpr int SignerNotInstalled = 203;
inline constexpr int ServerCommunicationError = 204;
inline constexpr int ServerAsksForLogin = 205;
inline constexpr int UserName = 207;
inline constexpr int Password = 208;
inline constexpr int SmsCode = 209;
inline constexpr int Code = 211;
inline constexpr int ApplicationUpdate = 212;
inline constexpr int DownloadInstallation = 213;
inline constexpr int ShowAllCertificates = 214;
inline constexpr int NoSecureConnection = 215;
inline constexpr int NoTempDir = 216;
inline constexpr int NoTempFileName = 217;
inline constexpr int TempFileNotOpened = 218;
inline constexpr int TempFileWrite = 219;
inline constexpr int IncompleteSignTask = 221;
inline constexpr int AttributeWithoutOid = 222;
// Easily confused with IncompleteSignTask (221): this one concerns sending, that one signing.
inline constexpr int IncompleteSendTask = 230;
inline constexpr int ScanRequestedBy = 240;
inline constexpr int ScannerLabel = 241;
inline constexpr int Scan = 242;
inline constexpr int RequesterPage = 243;
inline constexpr int RequesterPageWithTask = 244;
// The highest id. An array indexed directly by id would need 246 slots, with those below 102
// unused.
inline constexpr int AccessoryScanner = 245;
}  // namespace StringId

}  // namespace qse
