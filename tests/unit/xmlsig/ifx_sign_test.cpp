#include "ifx_test_support.hpp"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <vector>

namespace {

using ifxtest::digestOf;
using ifxtest::IfxTest;
using ifxtest::sign1;
using ifxtest::textsOf;

constexpr char DSIG[] = "http://www.w3.org/2000/09/xmldsig#";
constexpr char C14N[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// ---- The signature element, byte for byte ---------------------------------------------------

struct DigestChoice
{
    const char* name;
    int hashType;
    const char* signatureMethod;
    const char* digestMethod;
    const EVP_MD* (*md)();
    size_t digestTextLength;
};

void PrintTo(const DigestChoice& c, std::ostream* os)
{
    *os << c.name;
}

class SignatureElement : public IfxTest, public ::testing::WithParamInterface<DigestChoice>
{
};

// The whole output for a one-element document, with the reference digest and the SignedInfo
// digest recomputed from canonical texts written out by hand.
TEST_P(SignatureElement, IsWrittenInOrderWithTheChosenDigest)
{
    const DigestChoice& c = GetParam();
    hash_type = c.hashType;
    auto [result, xml] = sign1("<IFX><A Id=\"a\">t</A></IFX>", "a", "S1");
    ASSERT_EQ(result, 0);

    std::string referenceDigest = digestOf("<A Id=\"a\">t</A>", c.md());
    std::string reference = std::string("<ds:Reference URI=\"#a\"><ds:DigestMethod Algorithm=\"")
        + c.digestMethod + "\"/><ds:DigestValue>" + referenceDigest
        + "</ds:DigestValue></ds:Reference>";
    std::string expected = std::string("<?xml version=\"1.0\" encoding=\"UTF8\"?>\n")
        + "<IFX><A Id=\"a\">t</A><ds:Signature xmlns:ds=\"" + DSIG
        + "\" Id=\"S1\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" + C14N
        + "\"/><ds:SignatureMethod Algorithm=\"" + c.signatureMethod + "\"/>" + reference
        + "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509IssuerSerial>"
          "<ds:X509IssuerName/><ds:X509SerialNumber/></ds:X509IssuerSerial><ds:X509SubjectName/>"
          "<ds:X509Certificate/></ds:X509Data></ds:KeyInfo></ds:Signature></IFX>\n";
    EXPECT_EQ(xml, expected);

    std::string canonicalSignedInfo = std::string("<ds:SignedInfo xmlns:ds=\"") + DSIG
        + "\"><ds:CanonicalizationMethod Algorithm=\"" + C14N
        + "\"></ds:CanonicalizationMethod><ds:SignatureMethod Algorithm=\"" + c.signatureMethod
        + "\"></ds:SignatureMethod><ds:Reference URI=\"#a\"><ds:DigestMethod Algorithm=\""
        + c.digestMethod + "\"></ds:DigestMethod><ds:DigestValue>" + referenceDigest
        + "</ds:DigestValue></ds:Reference></ds:SignedInfo>";
    EXPECT_EQ(retSignatureInfoHash(), digestOf(canonicalSignedInfo, c.md()));
    EXPECT_EQ(std::strlen(retSignatureInfoHash()), c.digestTextLength);
}

INSTANTIATE_TEST_SUITE_P(HashType, SignatureElement,
    ::testing::Values(
        DigestChoice { "sha256_initial", 1, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
            "http://www.w3.org/2001/04/xmlenc#sha256", EVP_sha256, 44 },
        DigestChoice { "sha256_any_nonzero", -7,
            "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
            "http://www.w3.org/2001/04/xmlenc#sha256", EVP_sha256, 44 },
        DigestChoice { "sha1", 0, "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
            "http://www.w3.org/2000/09/xmldsig#sha1", EVP_sha1, 28 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IfxTest, HashTypeStartsAtSha256)
{
    EXPECT_EQ(hash_type, 1);
}

// ---- Canonical form of a referenced element -------------------------------------------------

struct CanonicalCase
{
    const char* name;
    const char* document;
    const char* canonical; // written out by hand from the rules of Canonical XML 1.0
};

void PrintTo(const CanonicalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReferenceDigest : public IfxTest, public ::testing::WithParamInterface<CanonicalCase>
{
};

TEST_P(ReferenceDigest, IsTheDigestOfTheCanonicalElement)
{
    auto [result, xml] = sign1(GetParam().document, "a", "S1");
    ASSERT_EQ(result, 0);
    EXPECT_EQ(textsOf(xml, "DigestValue"), digestOf(GetParam().canonical));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceDigest,
    ::testing::Values(CanonicalCase { "parent_declares_default_namespace",
                          "<IFX><P xmlns=\"urn:d\"><A Id=\"a\">t</A></P></IFX>",
                          "<A xmlns=\"urn:d\" Id=\"a\">t</A>" },
        // Every namespace in scope, from any ancestor or the element itself, used or not, and
        // an inherited xml:lang: what a verifier computes for the same reference.
        CanonicalCase { "namespaces_of_all_ancestors",
            "<IFX xmlns:g=\"urn:g\" xml:lang=\"en\"><P xmlns:p=\"urn:p\">"
            "<A xmlns:u=\"urn:u\" Id=\"a\">t</A></P></IFX>",
            "<A xmlns:g=\"urn:g\" xmlns:p=\"urn:p\" xmlns:u=\"urn:u\" Id=\"a\" "
            "xml:lang=\"en\">t</A>" },
        CanonicalCase { "prefixed_element_and_attribute",
            "<IFX xmlns:p=\"urn:p\"><p:A Id=\"a\" p:k=\"v\">t</p:A></IFX>",
            "<p:A xmlns:p=\"urn:p\" Id=\"a\" p:k=\"v\">t</p:A>" },
        CanonicalCase { "attributes_sorted_and_empty_element_expanded",
            "<IFX><A b='2' Id='a' a='1'/></IFX>", "<A Id=\"a\" a=\"1\" b=\"2\"></A>" },
        CanonicalCase { "cdata_and_character_references",
            "<IFX><A Id=\"a\"><![CDATA[x<y&z]]>&#62;&quot;</A></IFX>",
            "<A Id=\"a\">x&lt;y&amp;z&gt;\"</A>" },
        CanonicalCase { "comments_dropped_whitespace_kept",
            "<IFX><A Id=\"a\">\r\n <!-- c --> <b/>\r\n</A></IFX>",
            "<A Id=\"a\">\n  <b></b>\n</A>" },
        CanonicalCase { "utf8_text_kept", "<IFX><A Id=\"a\">\xe4\xb8\xad\xc3\xa9</A></IFX>",
            "<A Id=\"a\">\xe4\xb8\xad\xc3\xa9</A>" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- References follow the id list ---------------------------------------------------------

TEST_F(IfxTest, ReferencesFollowTheIdListAndSkipEmptyEntries)
{
    const char* doc = "<IFX><A Id=\"a\">1</A><B Id=\"b\">2</B></IFX>";
    auto plain = sign1(doc, "a,b", "S1");
    ASSERT_EQ(plain.result, 0);
    EXPECT_EQ(plain.xml.find("URI=\"#a\"") < plain.xml.find("URI=\"#b\""), true);
    EXPECT_EQ(textsOf(plain.xml, "DigestValue"),
        digestOf("<A Id=\"a\">1</A>") + "|" + digestOf("<B Id=\"b\">2</B>"));

    for (const char* ids : { "a,,b", ",a,b,", ",,a,b" }) {
        auto withEmpty = sign1(doc, ids, "S1");
        EXPECT_EQ(withEmpty.result, 0) << ids;
        EXPECT_EQ(withEmpty.xml, plain.xml) << ids;
    }

    auto reversed = sign1(doc, "b,a", "S1");
    ASSERT_EQ(reversed.result, 0);
    EXPECT_LT(reversed.xml.find("URI=\"#b\""), reversed.xml.find("URI=\"#a\""));
}

// A long Id list over a document with many Ids, nested ones and an Id given twice: every
// reference carries the digest that the exported step CalcXMLHashbyId computes for that Id on the
// unsigned document, in the order of the list.
TEST_F(IfxTest, LongIdListsDigestWhatEachIdNames)
{
    std::string doc = "<IFX xmlns=\"urn:ifx\"><Rq Id=\"outer\">";
    for (int i = 0; i < 300; ++i)
        doc += "<Rec Id=\"r" + std::to_string(i) + "\"><Amt>" + std::to_string(i * 7)
            + "</Amt><Inner Id=\"n" + std::to_string(i) + "\">x&amp;" + std::to_string(i)
            + "</Inner></Rec>";
    doc += "</Rq></IFX>";
    std::vector<std::string> ids;
    for (int i = 299; i >= 0; i -= 3) {
        ids.push_back("r" + std::to_string(i));
        ids.push_back("n" + std::to_string((i * 11) % 300));
    }
    ids.push_back("outer");
    ids.push_back("r5");
    ids.push_back("r5");
    std::string list;
    for (const auto& id : ids)
        list += (list.empty() ? "" : ",") + id;

    auto signedDoc = sign1(doc.c_str(), list.c_str(), "S1");
    ASSERT_EQ(signedDoc.result, 0);
    xmlDocPtr unsignedDoc
        = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, 0);
    ASSERT_NE(unsignedDoc, nullptr);
    std::string expected;
    for (const auto& id : ids) {
        char digest[256] = {};
        ASSERT_EQ(CalcXMLHashbyId(unsignedDoc, id.c_str(), digest), 0) << id;
        expected += (expected.empty() ? "" : "|") + std::string(digest);
    }
    xmlFreeDoc(unsignedDoc);
    EXPECT_EQ(textsOf(signedDoc.xml, "DigestValue"), expected);
}

// ---- Failure codes ---------------------------------------------------------------------------

struct FailureCase
{
    const char* name;
    const char* document;
    const char* ids;
    const char* signatureId;
    int result;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class Sign1Failure : public IfxTest, public ::testing::WithParamInterface<FailureCase>
{
};

// A failed call keeps the previous document.
TEST_P(Sign1Failure, ReturnsItsCodeAndKeepsThePreviousDocument)
{
    auto previous = sign1("<IFX><A Id=\"a\">t</A></IFX>", "a", "S0");
    ASSERT_EQ(previous.result, 0);
    const FailureCase& c = GetParam();
    auto failed = sign1(c.document, c.ids, c.signatureId);
    EXPECT_EQ(failed.result, c.result);
    EXPECT_EQ(failed.xml, previous.xml);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sign1Failure,
    ::testing::Values(FailureCase { "not_well_formed", "<IFX><A Id=\"a\"></IFX>", "a", "S", -11 },
        FailureCase { "no_document", nullptr, "a", "S", -11 },
        FailureCase { "empty_document", "", "a", "S", -11 },
        FailureCase { "no_signature_id", "<IFX><A Id=\"a\"/></IFX>", "a", nullptr, -12 },
        FailureCase { "id_names_no_element", "<IFX><A Id=\"a\"/></IFX>", "a,z", "S", -14 },
        FailureCase {
            "id_on_two_elements", "<IFX><A Id=\"a\"/><B Id=\"a\"/></IFX>", "a", "S", -14 },
        FailureCase { "id_in_a_namespace_is_not_an_id",
            "<IFX xmlns:n=\"urn:n\"><A n:Id=\"a\"/></IFX>", "a", "S", -14 },
        FailureCase { "entity_reference_cannot_be_canonicalised",
            "<!DOCTYPE IFX [<!ENTITY e \"x\">]><IFX><A Id=\"a\">&e;</A></IFX>", "a", "S", -14 },
        FailureCase { "no_ifx_element", "<Root><A Id=\"a\"/></Root>", "a", "S", -16 },
        FailureCase { "two_ifx_elements", "<R><IFX><A Id=\"a\"/></IFX><IFX/></R>", "a", "S", -16 },
        FailureCase {
            "signature_id_already_taken", "<IFX><A Id=\"a\"/><B Id=\"S\"/></IFX>", "a", "S", -17 },
        // A signature Id that XML cannot carry: the document written would not be well-formed.
        FailureCase {
            "signature_id_control_character", "<IFX><A Id=\"a\"/></IFX>", "a", "S\x01", -12 },
        FailureCase {
            "signature_id_invalid_utf8", "<IFX><A Id=\"a\"/></IFX>", "a", "S\xC3\x28", -12 },
        FailureCase {
            "signature_id_utf16_surrogate", "<IFX><A Id=\"a\"/></IFX>", "a", "S\xED\xA0\x80", -12 },
        // Nothing to sign, or an element that would hold the signature it is signed by.
        FailureCase { "id_list_empty", "<IFX><A Id=\"a\"/></IFX>", "", "S", -14 },
        FailureCase { "id_list_only_commas", "<IFX><A Id=\"a\"/></IFX>", ",,", "S", -14 },
        FailureCase { "id_list_missing", "<IFX><A Id=\"a\"/></IFX>", nullptr, "S", -14 },
        FailureCase {
            "id_names_the_ifx_element", "<IFX Id=\"i\"><A Id=\"a\"/></IFX>", "a,i", "S", -14 },
        FailureCase { "id_names_an_element_around_ifx", "<R Id=\"r\"><IFX><A Id=\"a\"/></IFX></R>",
            "r", "S", -14 }),
    [](const auto& info) { return std::string(info.param.name); });

// The library builds the signature element itself, so IFXSign1 never meets a signature without
// a unique ds:SignedInfo (-15); the step that reports it does so for a document made elsewhere.
TEST_F(IfxTest, AppendingAReferenceNeedsAUniqueSignedInfo)
{
    auto parse = [](const std::string& text) {
        return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    };
    xmlDocPtr noSignedInfo = parse("<ds:Signature xmlns:ds=\"urn:x\"/>");
    xmlDocPtr twoSignedInfos
        = parse("<ds:Signature xmlns:ds=\"urn:x\"><ds:SignedInfo/><ds:SignedInfo/></ds:Signature>");
    xmlDocPtr reference = CreateSignatureReferenceDoc("a", "ZGlnZXN0");
    ASSERT_NE(noSignedInfo, nullptr);
    ASSERT_NE(twoSignedInfos, nullptr);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(AppendSignatureReferenceNode(noSignedInfo, reference), -1);
    EXPECT_EQ(AppendSignatureReferenceNode(twoSignedInfos, reference), -1);
    EXPECT_EQ(AppendSignatureReferenceNode(nullptr, reference), -1);
    xmlFreeDoc(noSignedInfo);
    xmlFreeDoc(twoSignedInfos);
    xmlFreeDoc(reference);
}

// A signature document appended to itself would become its own descendant.
TEST_F(IfxTest, AppendingADocumentToItselfFails)
{
    xmlDocPtr signature = CreateSignatureDoc("S");
    ASSERT_NE(signature, nullptr);
    EXPECT_EQ(AppendSignatureReferenceNode(signature, signature), -1);
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpMemory(signature, &text, &length);
    EXPECT_NE(text, nullptr);
    xmlFree(text);
    xmlFreeDoc(signature);
}

TEST_F(IfxTest, Sign2RefusesDocumentsThatAreNotWellFormed)
{
    EXPECT_EQ(IFXSign2("<IFX>", "v", "i", "s", "n", "c"), -11);
    EXPECT_EQ(IFXSign2(nullptr, "v", "i", "s", "n", "c"), -11);
    EXPECT_EQ(retIFXSign2XML(), nullptr);
}

// A reference that cannot be built (-13) only happens when memory runs out. Making libxml2's
// allocator fail at each allocation of a signing call in turn shows it, and shows that every
// failure returns a code while a call that still succeeds produces the same document as an
// unhindered one (libxml2 carries on with partial trees when an allocation fails).
namespace failing_allocator {
    long countdown = -1; // allocations left before one fails; -1 = never fail

    bool shouldFail()
    {
        if (countdown < 0)
            return false;
        return countdown-- == 0;
    }
    void* allocate(size_t size)
    {
        return shouldFail() ? nullptr : std::malloc(size);
    }
    void* reallocate(void* p, size_t size)
    {
        return shouldFail() ? nullptr : std::realloc(p, size);
    }
    char* duplicate(const char* s)
    {
        return shouldFail() ? nullptr : strdup(s);
    }
}

TEST_F(IfxTest, EveryAllocationFailureGivesACode)
{
    const char* doc = "<IFX><A Id=\"a\">1</A><B Id=\"b\"><c/></B></IFX>";
    auto reference = sign1(doc, "a,b", "S1");
    ASSERT_EQ(reference.result, 0);
    std::string referenceHash = retSignatureInfoHash();

    xmlFreeFunc oldFree;
    xmlMallocFunc oldMalloc;
    xmlReallocFunc oldRealloc;
    xmlStrdupFunc oldStrdup;
    xmlMemGet(&oldFree, &oldMalloc, &oldRealloc, &oldStrdup);
    xmlMemSetup(std::free, failing_allocator::allocate, failing_allocator::reallocate,
        failing_allocator::duplicate);

    std::set<int> seen;
    long failAt = 0;
    for (; failAt < 5000; ++failAt) {
        velk::xmlsig::resetBankState();
        failing_allocator::countdown = failAt;
        int result = IFXSign1(doc, "a,b", "S1");
        bool exhausted = failing_allocator::countdown >= 0;
        failing_allocator::countdown = -1;
        seen.insert(result);
        if (result == 0) {
            EXPECT_EQ(std::string(retIFXSign1XML()), reference.xml) << failAt;
            EXPECT_EQ(std::string(retSignatureInfoHash()), referenceHash) << failAt;
        } else {
            EXPECT_TRUE(result <= -11 && result >= -17) << result << " at " << failAt;
        }
        if (exhausted)
            break; // the call made fewer allocations than the countdown: nothing left to fail
    }
    xmlMemSetup(oldFree, oldMalloc, oldRealloc, oldStrdup);

    EXPECT_LT(failAt, 5000);
    for (int code : { -11, -12, -13, -14, -17 })
        EXPECT_TRUE(seen.count(code)) << "no allocation failure gave " << code;
}

// ---- Phase two -------------------------------------------------------------------------------

TEST_F(IfxTest, Sign2WritesExactlyTheFiveTexts)
{
    auto first = sign1("<IFX><A Id=\"a\">t</A></IFX>", "a", "S1");
    ASSERT_EQ(first.result, 0);
    const char* subject = "CN=A & B <Ltd>, O=\"Q\"";
    ASSERT_EQ(
        IFXSign2(first.xml.c_str(), "c2lnbmF0dXJl", "CN=Issuer", "1A2B", subject, "Y2VydA=="), 0);
    std::string second = retIFXSign2XML();

    EXPECT_EQ(textsOf(second, "SignatureValue"), "c2lnbmF0dXJl");
    EXPECT_EQ(textsOf(second, "X509IssuerName"), "CN=Issuer");
    EXPECT_EQ(textsOf(second, "X509SerialNumber"), "1A2B");
    EXPECT_EQ(textsOf(second, "X509SubjectName"), "CN=A &amp; B &lt;Ltd&gt;, O=\"Q\"");
    EXPECT_EQ(textsOf(second, "X509Certificate"), "Y2VydA==");

    // Emptying the five fields again gives back phase one's document: nothing else changed.
    ASSERT_EQ(IFXSign2(second.c_str(), "", "", "", "", ""), 0);
    EXPECT_EQ(std::string(retIFXSign2XML()), first.xml);
}

// Texts that XML cannot carry (control characters, bytes that are not UTF-8, code points that are
// not XML characters) are refused in every field: the document written would not be well-formed.
// Tabs, line breaks and any Unicode character XML allows are written and read back.
TEST_F(IfxTest, Sign2RefusesTextsThatAreNotXmlCharacters)
{
    auto first = sign1("<IFX><A Id=\"a\">t</A></IFX>", "a", "S1");
    ASSERT_EQ(first.result, 0);
    const std::string good = "CN=\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E\t\n\xF0\x9F\x94\x91";
    ASSERT_EQ(IFXSign2(first.xml.c_str(), "v", good.c_str(), "1A", "s", "c"), 0);
    const std::string accepted = retIFXSign2XML();
    xmlDocPtr parsed = xmlReadMemory(
        accepted.data(), static_cast<int>(accepted.size()), nullptr, nullptr, XML_PARSE_NONET);
    EXPECT_NE(parsed, nullptr) << accepted;
    xmlFreeDoc(parsed);

    for (const char* bad : { "v\x01", "\x1F", "\x7F\x80", "\xC3\x28", "\xED\xA0\x80",
             "\xEF\xBF\xBE", "\xF4\x90\x80\x80", "\xC0\xAF" }) {
        for (int field = 0; field < 5; ++field) {
            const char* texts[5] = { "v", "i", "1A", "s", "c" };
            texts[field] = bad;
            EXPECT_EQ(
                IFXSign2(first.xml.c_str(), texts[0], texts[1], texts[2], texts[3], texts[4]), -11)
                << "field " << field;
            EXPECT_EQ(std::string(retIFXSign2XML()), accepted);
        }
    }
}

TEST_F(IfxTest, Sign2SkipsMissingOrRepeatedFields)
{
    const char* doc = "<IFX xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignatureValue/>"
                      "<ds:X509SubjectName/><ds:X509SubjectName/></IFX>";
    ASSERT_EQ(IFXSign2(doc, "v", "i", "s", "n", "c"), 0);
    std::string xml = retIFXSign2XML();
    EXPECT_EQ(textsOf(xml, "SignatureValue"), "v");
    EXPECT_EQ(xml.find(">n<"), std::string::npos);
}

} // namespace
