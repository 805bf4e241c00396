// OnvifXmlArchive.cpp
#include "OnvifXmlArchive.h"

#include <cstring>

namespace ONVIFCommunicationLib {

bool HasLocalName(const zeep::xml::element& cr_element, const char* cp_name)
{
    const std::string v_qname = cr_element.get_qname();
    const size_t v_colon = v_qname.find(':');
    const size_t v_start = v_colon == std::string::npos ? 0 : v_colon + 1;
    const size_t v_length = std::strlen(cp_name);
    return v_qname.size() - v_start == v_length && v_qname.compare(v_start, v_length, cp_name) == 0;
}

std::string ElementText(const zeep::xml::element& cr_element)
{
    // libzeep reads CDATA sections as text nodes, so the text nodes are both kinds.
    return cr_element.get_content();
}

const zeep::xml::element* FindFirstByLocalName(const zeep::xml::element& cr_root, const char* cp_name)
{
    // Depth first, document order, without recursion: a deep document cannot exhaust the stack.
    std::vector<const zeep::xml::element*> v_stack{&cr_root};
    std::vector<const zeep::xml::element*> v_children;
    while (!v_stack.empty()) {
        const zeep::xml::element* cp_current = v_stack.back();
        v_stack.pop_back();
        if (HasLocalName(*cp_current, cp_name)) {
            return cp_current;
        }
        v_children.clear();
        for (const zeep::xml::element& cr_child : *cp_current) {
            v_children.push_back(&cr_child);
        }
        v_stack.insert(v_stack.end(), v_children.rbegin(), v_children.rend());
    }
    return nullptr;
}

} // namespace ONVIFCommunicationLib
