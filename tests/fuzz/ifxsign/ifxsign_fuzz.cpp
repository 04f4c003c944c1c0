// Fuzz target for the IFX XML signature, which takes the bank's message from the page: the input is
// four lines, "1" or "2", two texts and the XML. "1" runs IFXSign1 with the texts as the Id list
// and the signature's Id, and on success IFXSign2 on its result; "2" runs IFXSign2 on the XML with
// the texts as the signature value and the subject. Nothing may crash, and every result is a
// document that libxml2 reads again.
#include "VELKCryptolib.h"
#include "fuzz_input.hpp"

#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>

namespace {

void quiet(void*, const char*, ...) { }

// UTF-8 without control characters: what XML can carry in an attribute or a text.
bool xmlText(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20)
            return false;
    return xmlCheckUTF8(reinterpret_cast<const xmlChar*>(text.c_str())) != 0;
}

void mustParse(const char* xml)
{
    if (xml == nullptr)
        std::abort();
    xmlDocPtr doc
        = xmlReadMemory(xml, static_cast<int>(std::strlen(xml)), nullptr, nullptr, XML_PARSE_NONET);
    if (doc == nullptr)
        std::abort();
    xmlFreeDoc(doc);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Keeps libxml2's complaints about broken input off the output.
    xmlSetGenericErrorFunc(nullptr, quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    auto f = brisel3::fuzz::fields(brisel3::fuzz::text(data, size), '\n', 4);
    // Texts that XML cannot carry end up in the document as they stand (see the folder's README),
    // so the result is checked for well-formedness only when the texts are fit for XML.
    const bool texts = xmlText(f[1]) && xmlText(f[2]);
    if (f[0] == "1") {
        if (IFXSign1(f[3].c_str(), f[1].c_str(), f[2].c_str()) != 0)
            return 0;
        if (!texts)
            return 0;
        mustParse(retIFXSign1XML());
        // Phase two takes what phase one gave.
        if (IFXSign2(
                retIFXSign1XML(), "c2lnbmF0dXJl", "CN=Issuer", "1A2B", "CN=A & B <Ltd>", "Y2VydA==")
            != 0)
            std::abort();
        mustParse(retIFXSign2XML());
    } else if (IFXSign2(f[3].c_str(), f[1].c_str(), "CN=Issuer", "1A2B", f[2].c_str(), "Y2VydA==")
            == 0
        && texts) {
        mustParse(retIFXSign2XML());
    }
    return 0;
}
