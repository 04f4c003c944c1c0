#include "xmlsig/bank.hpp"
#include "api/export_guard.hpp"
#include "owners.hpp"

#include <VELKCryptolib.h>

#include <libxml/c14n.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

int hash_type = 1;

namespace velk::xmlsig {

namespace {

    // xmlFree is a pointer the host may set, so it is called through a function of ours.
    void freeXmlText(xmlChar* text)
    {
        xmlFree(text);
    }
    using XmlDocPtr = std::unique_ptr<xmlDoc, Deleter<xmlFreeDoc>>;
    using XmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, Deleter<xmlFreeParserCtxt>>;
    using XmlText = std::unique_ptr<xmlChar, Deleter<freeXmlText>>;

    std::optional<std::string> getIFXSign1;
    std::optional<std::string> getIFXSign2;
    char getSignatureInfoHash[DIGEST_TEXT_SIZE];

    constexpr char OUTPUT_ENCODING[] = "UTF8";
    constexpr int FAILED = -1;

    const xmlChar* xs(const char* text)
    {
        return reinterpret_cast<const xmlChar*>(text);
    }

    // Whether a text can stand in an XML 1.0 document as it is: well-formed UTF-8 (no overlong
    // forms, no surrogates, nothing above U+10FFFF) of XML characters only (tab, line feed,
    // carriage return and U+0020 upwards, without U+FFFE and U+FFFF). A null text is empty.
    bool isXmlText(const char* text)
    {
        if (text == nullptr)
            return true;
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        while (*p != 0) {
            unsigned char lead = *p++;
            char32_t c = 0;
            int more = 0;
            if (lead < 0x80) {
                c = lead;
            } else if (lead >= 0xC2 && lead <= 0xDF) {
                c = lead & 0x1F;
                more = 1;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                c = lead & 0x0F;
                more = 2;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                c = lead & 0x07;
                more = 3;
            } else {
                return false;
            }
            for (int i = 0; i < more; ++i, ++p) {
                if ((*p & 0xC0) != 0x80)
                    return false;
                c = (c << 6) | (*p & 0x3F);
            }
            const bool shortest = more == 0 || (more == 1 && c >= 0x80) || (more == 2 && c >= 0x800)
                || (more == 3 && c >= 0x10000);
            const bool xmlChar = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
                || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
            if (!shortest || !xmlChar)
                return false;
        }
        return true;
    }

    // libxml2 reports running out of memory through its error handlers and in places carries on
    // with a partial tree or text. A watch, held for the length of a call, counts those reports
    // (and every message of the generic handler, which only its internal failures use) so that
    // the call fails instead of handing out a damaged document. While it is held, libxml2's
    // complaints about page documents stay off standard error.
    class XmlErrorWatch
    {
    public:
        XmlErrorWatch()
            : structured_(xmlStructuredError)
            , structuredContext_(xmlStructuredErrorContext)
            , generic_(xmlGenericError)
            , genericContext_(xmlGenericErrorContext)
            , start_(failures)
        {
            xmlSetStructuredErrorFunc(nullptr, recordStructured);
            xmlSetGenericErrorFunc(nullptr, recordGeneric);
        }
        ~XmlErrorWatch()
        {
            xmlSetGenericErrorFunc(genericContext_, generic_);
            xmlSetStructuredErrorFunc(structuredContext_, structured_);
        }
        XmlErrorWatch(const XmlErrorWatch&) = delete;
        XmlErrorWatch& operator=(const XmlErrorWatch&) = delete;

        bool clean() const { return failures == start_; }

    private:
        static void recordStructured(void*, xmlErrorPtr error)
        {
            if (error != nullptr && error->code == XML_ERR_NO_MEMORY)
                ++failures;
        }
        static void recordGeneric(void*, const char*, ...) { ++failures; }

        static inline unsigned long failures = 0;
        xmlStructuredErrorFunc structured_;
        void* structuredContext_;
        xmlGenericErrorFunc generic_;
        void* genericContext_;
        unsigned long start_;
    };

    // Page XML is read as it stands: no network, no external entities or DTDs are loaded and
    // entity references stay references, so a document cannot make the parser fetch or expand
    // anything. (Compact text nodes only save allocations on large requests.)
    XmlDocPtr parsePageXml(const char* text)
    {
        if (text == nullptr)
            return nullptr;
        std::size_t length = std::strlen(text);
        if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return nullptr;
        XmlErrorWatch watch;
        XmlParserCtxtPtr ctxt(xmlNewParserCtxt());
        if (!ctxt)
            return nullptr;
        XmlDocPtr doc(
            xmlCtxtReadMemory(ctxt.get(), text, static_cast<int>(length), nullptr, nullptr,
                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
        if (!doc || !ctxt->wellFormed || ctxt->errNo == XML_ERR_NO_MEMORY || !watch.clean())
            return nullptr;
        return doc;
    }

    int appendToString(void* context, const char* buffer, int length)
    {
        try {
            static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(length));
            return length;
        } catch (...) {
            return -1;
        }
    }

    // The whole document, its declaration naming the encoding "UTF8"; none when writing failed.
    std::optional<std::string> serialise(xmlDocPtr doc)
    {
        XmlErrorWatch watch;
        std::string text;
        xmlOutputBufferPtr sink = xmlOutputBufferCreateIO(appendToString, nullptr, &text, nullptr);
        if (sink == nullptr)
            return std::nullopt;
        // Writes the document and closes the sink, reporting any write that failed.
        if (xmlSaveFormatFileTo(sink, doc, OUTPUT_ENCODING, 0) < 0 || !watch.clean())
            return std::nullopt;
        return text;
    }

    // Visits the elements below and including root in document order until visit returns false.
    // Entity references are not entered: their children belong to the entity declaration.
    template <class Visit> void forEachElement(xmlNodePtr root, Visit&& visit)
    {
        xmlNodePtr node = root;
        while (node != nullptr) {
            if (node->type == XML_ELEMENT_NODE) {
                if (!visit(node))
                    return;
                if (node->children != nullptr) {
                    node = node->children;
                    continue;
                }
            }
            while (node != root && node->next == nullptr)
                node = node->parent;
            if (node == root)
                return;
            node = node->next;
        }
    }

    // The one element that matches, or null when none or several do.
    template <class Match> xmlNodePtr findUnique(xmlDocPtr doc, Match&& match)
    {
        xmlNodePtr found = nullptr;
        int count = 0;
        forEachElement(xmlDocGetRootElement(doc), [&](xmlNodePtr node) {
            if (match(node)) {
                found = node;
                ++count;
            }
            return count < 2;
        });
        return count == 1 ? found : nullptr;
    }

    // The element's name as written, with its prefix.
    bool hasQualifiedName(xmlNodePtr node, std::string_view qualifiedName)
    {
        if (node->name == nullptr)
            return false;
        std::string_view local(reinterpret_cast<const char*>(node->name));
        if (node->ns == nullptr || node->ns->prefix == nullptr)
            return local == qualifiedName;
        std::string_view prefix(reinterpret_cast<const char*>(node->ns->prefix));
        return qualifiedName.size() == prefix.size() + 1 + local.size()
            && qualifiedName.starts_with(prefix) && qualifiedName[prefix.size()] == ':'
            && qualifiedName.ends_with(local);
    }

    // The value of the element's Id attribute (without a namespace). A value built from entity
    // references is none, so that it matches nothing.
    std::optional<std::string_view> idOf(xmlNodePtr node)
    {
        for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
            if (attr->ns != nullptr || !xmlStrEqual(attr->name, xs("Id")))
                continue;
            xmlNodePtr value = attr->children;
            if (value == nullptr)
                return std::string_view();
            if (value->type != XML_TEXT_NODE || value->next != nullptr || value->content == nullptr)
                return std::nullopt;
            return std::string_view(reinterpret_cast<const char*>(value->content));
        }
        return std::nullopt;
    }

    // The Id is compared as a value, never placed into a query, so that nothing in it can change
    // which elements are found.
    bool hasId(xmlNodePtr node, const char* id)
    {
        std::optional<std::string_view> value = idOf(node);
        return value && *value == id;
    }

    xmlNodePtr findById(xmlDocPtr doc, const char* id)
    {
        return findUnique(doc, [id](xmlNodePtr node) { return hasId(node, id); });
    }

    // The elements of a document by Id, from one walk: the element an Id names, or null when none
    // or several carry it (as findById). A signing call builds it once, so that each Id of a long
    // list costs a lookup rather than a walk of the whole document. The document's attributes
    // must stay as they are while it is used.
    class IdIndex
    {
    public:
        explicit IdIndex(xmlDocPtr doc)
        {
            forEachElement(xmlDocGetRootElement(doc), [this](xmlNodePtr node) {
                if (std::optional<std::string_view> id = idOf(node)) {
                    auto [at, added] = elements_.try_emplace(*id, node);
                    if (!added)
                        at->second = nullptr;
                }
                return true;
            });
        }

        xmlNodePtr find(std::string_view id) const
        {
            auto at = elements_.find(id);
            return at != elements_.end() ? at->second : nullptr;
        }

    private:
        std::unordered_map<std::string_view, xmlNodePtr> elements_;
    };

    xmlNodePtr findByName(xmlDocPtr doc, std::string_view qualifiedName)
    {
        return findUnique(doc,
            [qualifiedName](xmlNodePtr node) { return hasQualifiedName(node, qualifiedName); });
    }

    // The canonical form of an element is that of the document subset made of the element and
    // everything below it: the element then carries every namespace in scope, as a verifier
    // computes it for a same-document reference.
    int insideSubtree(void* apex, xmlNodePtr node, xmlNodePtr parent)
    {
        xmlNodePtr start = (node == nullptr || node->type == XML_NAMESPACE_DECL) ? parent : node;
        for (xmlNodePtr n = start; n != nullptr; n = n->parent) {
            if (n == apex)
                return 1;
        }
        return 0;
    }

    // For the length of one canonicalisation the tree is cut down to the element, its subtree and
    // its ancestors. Everything else is outside the subset and produces nothing, but libxml2 would
    // still walk all of it; on a large request that walk costs more than the digest. The cut
    // links are put back in the destructor. (Deeper paths than the parser allows are left whole.)
    class PathOnly
    {
    public:
        explicit PathOnly(xmlNodePtr element)
        {
            for (xmlNodePtr n = element; n != nullptr && n->parent != nullptr; n = n->parent) {
                if (count_ == MAX_DEPTH) {
                    restore();
                    return;
                }
                xmlNodePtr p = n->parent;
                cuts_[count_++] = { n, p->children, p->last, n->prev, n->next };
                p->children = p->last = n;
                n->prev = n->next = nullptr;
            }
        }
        ~PathOnly() { restore(); }
        PathOnly(const PathOnly&) = delete;
        PathOnly& operator=(const PathOnly&) = delete;

    private:
        void restore()
        {
            while (count_ > 0) {
                const Cut& c = cuts_[--count_];
                c.node->parent->children = c.first;
                c.node->parent->last = c.last;
                c.node->prev = c.prev;
                c.node->next = c.next;
            }
        }

        struct Cut
        {
            xmlNodePtr node, first, last, prev, next;
        };
        static constexpr std::size_t MAX_DEPTH = 512;
        Cut cuts_[MAX_DEPTH];
        std::size_t count_ = 0;
    };

    int updateDigest(void* context, const char* buffer, int length)
    {
        if (EVP_DigestUpdate(
                static_cast<EVP_MD_CTX*>(context), buffer, static_cast<std::size_t>(length))
            != 1)
            return -1;
        return length;
    }

    // Canonical XML 1.0 without comments of the element's subtree, digested by hash_type, as
    // Base64 into out (DIGEST_TEXT_SIZE bytes).
    bool digestElement(xmlDocPtr doc, xmlNodePtr element, char* out)
    {
        XmlErrorWatch watch;
        MdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx
            || EVP_DigestInit_ex(ctx.get(), hash_type ? EVP_sha256() : EVP_sha1(), nullptr) != 1)
            return false;
        xmlOutputBufferPtr sink
            = xmlOutputBufferCreateIO(updateDigest, nullptr, ctx.get(), nullptr);
        if (sink == nullptr)
            return false;
        int written = 0;
        {
            PathOnly path(element);
            written = xmlC14NExecute(doc, insideSubtree, element, XML_C14N_1_0, nullptr, 0, sink);
        }
        int closed = xmlOutputBufferClose(sink);
        if (written < 0 || closed < 0 || !watch.clean())
            return false;

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1)
            return false;
        std::size_t outLength = DIGEST_TEXT_SIZE;
        return base64_encode(
                   reinterpret_cast<unsigned char*>(out), &outLength, digest, digestLength)
            == 0;
    }

    xmlNodePtr addChild(xmlNodePtr parent, xmlNsPtr ns, const char* name)
    {
        return xmlNewChild(parent, ns, xs(name), nullptr);
    }

    xmlNodePtr addAlgorithmChild(
        xmlNodePtr parent, xmlNsPtr ns, const char* name, const char* algorithm)
    {
        xmlNodePtr node = addChild(parent, ns, name);
        if (node != nullptr && xmlNewProp(node, xs("Algorithm"), xs(algorithm)) == nullptr)
            return nullptr;
        return node;
    }

    // Text content taken literally: "&" and "<" in a name stay characters.
    bool setText(xmlNodePtr node, const char* text)
    {
        if (!isXmlText(text))
            return false;
        xmlNodeSetContent(node, nullptr);
        if (text == nullptr || *text == '\0')
            return true;
        xmlNodePtr value = xmlNewDocText(node->doc, xs(text));
        return value != nullptr && xmlAddChild(node, value) != nullptr;
    }

    // A new document whose root is an element of that name, without a namespace.
    XmlDocPtr newDocument(const char* rootName)
    {
        XmlDocPtr doc(xmlNewDoc(xs("1.0")));
        if (!doc)
            return nullptr;
        xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, xs(rootName), nullptr);
        if (root == nullptr)
            return nullptr;
        xmlDocSetRootElement(doc.get(), root);
        return doc;
    }

    // Moves the root element of from to the end of parent's children (in another document).
    bool moveRootInto(xmlDocPtr from, xmlNodePtr parent)
    {
        xmlNodePtr root = xmlDocGetRootElement(from);
        if (root == nullptr)
            return false;
        xmlUnlinkNode(root);
        if (xmlAddChild(parent, root) == nullptr) {
            xmlDocSetRootElement(from, root);
            return false;
        }
        return true;
    }

    // Moves the reference into the SignedInfo, where it takes the "ds" binding of the signature.
    bool appendReference(xmlNodePtr signedInfo, xmlDocPtr referenceDoc)
    {
        xmlNodePtr reference = xmlDocGetRootElement(referenceDoc);
        // A reference that holds the SignedInfo (the same document given twice) cannot go inside
        // it.
        if (reference == nullptr || insideSubtree(reference, signedInfo, nullptr)
            || !moveRootInto(referenceDoc, signedInfo))
            return false;
        forEachElement(reference, [ns = signedInfo->ns](xmlNodePtr node) {
            if (node->ns == nullptr)
                xmlSetNs(node, ns);
            return true;
        });
        return true;
    }

} // namespace

void resetBankState()
{
    hash_type = 1;
    getIFXSign1.reset();
    getIFXSign2.reset();
    std::memset(getSignatureInfoHash, 0, sizeof getSignatureInfoHash);
}

} // namespace velk::xmlsig

using namespace velk::xmlsig;
using velk::api::guardedText;
using velk::api::guardedValue;

extern "C" {

xmlDocPtr CreateSignatureDoc(const char* signatureId)
{
    return guardedValue(static_cast<xmlDocPtr>(nullptr), [&]() -> xmlDocPtr {
        if (signatureId == nullptr || !isXmlText(signatureId))
            return nullptr;
        XmlErrorWatch watch;
        XmlDocPtr doc = newDocument("Signature");
        if (!doc)
            return nullptr;
        xmlNodePtr signature = xmlDocGetRootElement(doc.get());
        xmlNsPtr ds = xmlNewNs(signature, xs(DSIG_NAMESPACE), xs("ds"));
        if (ds == nullptr || xmlNewProp(signature, xs("Id"), xs(signatureId)) == nullptr)
            return nullptr;
        xmlSetNs(signature, ds);

        bool sha256 = hash_type != 0;
        xmlNodePtr signedInfo = addChild(signature, ds, "SignedInfo");
        xmlNodePtr keyInfo = nullptr;
        xmlNodePtr x509Data = nullptr;
        xmlNodePtr issuerSerial = nullptr;
        bool built = signedInfo != nullptr
            && addAlgorithmChild(signedInfo, ds, "CanonicalizationMethod", C14N_ALGORITHM)
            && addAlgorithmChild(signedInfo, ds, "SignatureMethod",
                sha256 ? RSA_SHA256_ALGORITHM : RSA_SHA1_ALGORITHM)
            && addChild(signature, ds, "SignatureValue")
            && (keyInfo = addChild(signature, ds, "KeyInfo")) != nullptr
            && (x509Data = addChild(keyInfo, ds, "X509Data")) != nullptr
            && (issuerSerial = addChild(x509Data, ds, "X509IssuerSerial")) != nullptr
            && addChild(issuerSerial, ds, "X509IssuerName")
            && addChild(issuerSerial, ds, "X509SerialNumber")
            && addChild(x509Data, ds, "X509SubjectName")
            && addChild(x509Data, ds, "X509Certificate");
        return built && watch.clean() ? doc.release() : nullptr;
    });
}

// The reference is built without a namespace; it takes the "ds" binding of the signature that
// it is appended to.
xmlDocPtr CreateSignatureReferenceDoc(const char* id, const char* digest)
{
    return guardedValue(static_cast<xmlDocPtr>(nullptr), [&]() -> xmlDocPtr {
        if (id == nullptr || digest == nullptr || !isXmlText(id))
            return nullptr;
        XmlErrorWatch watch;
        XmlDocPtr doc = newDocument("Reference");
        XmlText uri(xmlStrncatNew(xs("#"), xs(id), -1));
        if (!doc || !uri)
            return nullptr;
        xmlNodePtr reference = xmlDocGetRootElement(doc.get());
        xmlNodePtr digestValue = nullptr;
        bool built = xmlNewProp(reference, xs("URI"), uri.get()) != nullptr
            && addAlgorithmChild(reference, nullptr, "DigestMethod",
                hash_type != 0 ? SHA256_ALGORITHM : SHA1_ALGORITHM)
            && (digestValue = addChild(reference, nullptr, "DigestValue")) != nullptr
            && setText(digestValue, digest);
        return built && watch.clean() ? doc.release() : nullptr;
    });
}

int AppendSignatureReferenceNode(xmlDocPtr signatureDoc, xmlDocPtr referenceDoc)
{
    return guardedValue(FAILED, [&] {
        if (signatureDoc == nullptr || referenceDoc == nullptr)
            return FAILED;
        xmlNodePtr signedInfo = findByName(signatureDoc, "ds:SignedInfo");
        if (signedInfo == nullptr || !appendReference(signedInfo, referenceDoc))
            return FAILED;
        return 0;
    });
}

int AppendDocSignatureNode(xmlDocPtr ifxDoc, xmlDocPtr signatureDoc)
{
    return guardedValue(FAILED, [&] {
        if (ifxDoc == nullptr || signatureDoc == nullptr)
            return FAILED;
        xmlNodePtr ifx = findByName(ifxDoc, "IFX");
        if (ifx == nullptr || !moveRootInto(signatureDoc, ifx))
            return FAILED;
        return 0;
    });
}

int setSignatureNodeValue(xmlDocPtr doc, const char* elementName, const char* text)
{
    return guardedValue(FAILED, [&] {
        if (doc == nullptr || elementName == nullptr)
            return FAILED;
        XmlErrorWatch watch;
        xmlNodePtr node = findByName(doc, elementName);
        if (node == nullptr || !setText(node, text) || !watch.clean())
            return FAILED;
        return 0;
    });
}

int CalcXMLHashbyId(xmlDocPtr doc, const char* id, char* out)
{
    return guardedValue(FAILED, [&] {
        if (doc == nullptr || id == nullptr || out == nullptr)
            return FAILED;
        xmlNodePtr element = findById(doc, id);
        if (element == nullptr || !digestElement(doc, element, out))
            return FAILED;
        return 0;
    });
}

int CalcSignatureInfoHash(xmlDocPtr doc, const char* signatureId, char* out)
{
    return guardedValue(FAILED, [&] {
        if (doc == nullptr || signatureId == nullptr || out == nullptr)
            return FAILED;
        xmlNodePtr signature = findById(doc, signatureId);
        xmlNodePtr signedInfo = signature ? xmlFirstElementChild(signature) : nullptr;
        if (signedInfo == nullptr || !digestElement(doc, signedInfo, out))
            return FAILED;
        return 0;
    });
}

int IFXSign1(const char* ifxXml, const char* idList, const char* signatureId)
{
    return guardedValue(REFERENCE_NOT_BUILT, [&] {
        XmlDocPtr doc = parsePageXml(ifxXml);
        if (!doc)
            return NOT_WELL_FORMED;
        XmlDocPtr signatureDoc(CreateSignatureDoc(signatureId));
        if (!signatureDoc)
            return SIGNATURE_NOT_BUILT;
        std::printf("IFXSign1 ids: %s\n", idList ? idList : "");

        // Elements are found through one index per document, and the references go straight into
        // the SignedInfo built above: the time of a call grows with the document and the Id list,
        // not with their product. A failed allocation here or below ends the call with
        // REFERENCE_NOT_BUILT (the export's guard).
        IdIndex index(doc.get());
        xmlNodePtr signedInfo = findByName(signatureDoc.get(), "ds:SignedInfo");
        xmlNodePtr ifx = findByName(doc.get(), "IFX");
        std::size_t references = 0;
        std::string_view ids(idList ? idList : "");
        while (!ids.empty()) {
            std::size_t comma = ids.find(',');
            std::string id(ids.substr(0, comma));
            ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
            if (id.empty())
                continue;

            // The signature goes inside the IFX element; an element that holds it would be signed
            // together with its own signature, which no verifier accepts without a transform.
            xmlNodePtr element = index.find(id);
            char digest[DIGEST_TEXT_SIZE] = {};
            if (element == nullptr || (ifx != nullptr && insideSubtree(element, ifx, nullptr))
                || !digestElement(doc.get(), element, digest))
                return REFERENCE_NOT_DIGESTED;
            XmlDocPtr referenceDoc(CreateSignatureReferenceDoc(id.c_str(), digest));
            if (!referenceDoc)
                return REFERENCE_NOT_BUILT;
            if (signedInfo == nullptr || !appendReference(signedInfo, referenceDoc.get()))
                return NO_UNIQUE_SIGNED_INFO;
            ++references;
        }
        // A signature without a reference signs nothing.
        if (references == 0)
            return REFERENCE_NOT_DIGESTED;

        if (AppendDocSignatureNode(doc.get(), signatureDoc.get()) != 0)
            return NO_UNIQUE_IFX;

        std::memset(getSignatureInfoHash, 0, sizeof getSignatureInfoHash);
        if (CalcSignatureInfoHash(doc.get(), signatureId, getSignatureInfoHash) != 0)
            return SIGNED_INFO_NOT_DIGESTED;

        // Writing the document out fails only when memory runs out; the last step's code reports
        // it.
        std::optional<std::string> text = serialise(doc.get());
        if (!text)
            return SIGNED_INFO_NOT_DIGESTED;
        getIFXSign1 = std::move(text);
        return 0;
    });
}

int IFXSign2(const char* signedXml, const char* signatureValue, const char* issuerName,
    const char* serialNumber, const char* subjectName, const char* certificate)
{
    return guardedValue(NOT_WELL_FORMED, [&] {
        // A text that XML cannot carry would make the document written out not well-formed.
        for (const char* text :
            { signatureValue, issuerName, serialNumber, subjectName, certificate })
            if (!isXmlText(text))
                return NOT_WELL_FORMED;
        XmlErrorWatch watch;
        XmlDocPtr doc = parsePageXml(signedXml);
        if (!doc)
            return NOT_WELL_FORMED;
        // An element that is missing or not unique is left alone.
        setSignatureNodeValue(doc.get(), "ds:SignatureValue", signatureValue);
        setSignatureNodeValue(doc.get(), "ds:X509IssuerName", issuerName);
        setSignatureNodeValue(doc.get(), "ds:X509SerialNumber", serialNumber);
        setSignatureNodeValue(doc.get(), "ds:X509SubjectName", subjectName);
        setSignatureNodeValue(doc.get(), "ds:X509Certificate", certificate);

        // The only other code this phase has reports that the document could not be written out.
        std::optional<std::string> text = serialise(doc.get());
        if (!text || !watch.clean())
            return NOT_WELL_FORMED;
        getIFXSign2 = std::move(text);
        return 0;
    });
}

const char* retIFXSign1XML(void)
{
    return guardedText(
        []() -> const char* { return getIFXSign1 ? getIFXSign1->c_str() : nullptr; });
}

const char* retIFXSign2XML(void)
{
    return guardedText(
        []() -> const char* { return getIFXSign2 ? getIFXSign2->c_str() : nullptr; });
}

const char* retSignatureInfoHash(void)
{
    return guardedText([]() -> const char* { return getSignatureInfoHash; });
}

} // extern "C"
