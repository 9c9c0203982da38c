// The report's hidden_areas object of one drive.
#include "drive/hidden_area.h"
#include "output/record.h"

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

ordered_json optional_count(bool have, uint64_t v)
{
    return have ? ordered_json(v) : ordered_json(nullptr);
}

ordered_json identify_json(const hidden_area &h)
{
    const ata_identify_facts &f = h.identify;
    static const char *const names[8] = {"60", "61", "82", "83", "85", "86", "119", "120"};
    ordered_json words;
    for (int i = 0; i < 8; i++)
        words[names[i]] = f.words[i];
    return {{"words", words},
            {"user_addressable_28", f.user_28},
            {"user_addressable_48", f.user_48},
            {"lba48", f.lba48},
            {"hpa_supported", f.hpa_supported},
            {"hpa_enabled", f.hpa_enabled},
            {"dco_supported", f.dco_supported},
            {"ama_supported", f.ama_supported}};
}

}  // namespace

ordered_json hidden_area_json(const disk_control_block *dcb)
{
    const hidden_area *h = hidden_area_of(dcb);
    ordered_json j;
    if (h == nullptr) {
        // Images are never asked; any other record without one was not probed.
        const bool image = dcb->io.format != nullptr || dcb->io.is_image;
        const int state = image ? HIDDEN_NOT_APPLICABLE : HIDDEN_UNKNOWN;
        j["state"] = hidden_state_name(state);
        j["states"] = ordered_json::array({hidden_state_name(state)});
        j["reason"] = image ? "image file" : "not asked";
        j["commands"] = ordered_json::array();
        return j;
    }
    j["state"] = hidden_state_name(h->state);
    ordered_json states = ordered_json::array();
    for (int s : h->states)
        states.push_back(hidden_state_name(s));
    if (states.empty())
        states.push_back(hidden_state_name(h->state));
    j["states"] = states;
    j["reason"] = h->reason.empty() ? ordered_json(nullptr) : ordered_json(h->reason);
    j["visible_sectors"] = h->visible;
    j["logical_sector_in_512"] = h->logical_ratio;
    if (h->ata) {
        ordered_json a;
        a["identify"] = h->have_identify ? identify_json(*h) : ordered_json(nullptr);
        a["native_max"] = optional_count(h->have_native, h->native);
        a["native_max_command"] = h->native_command.empty() ? ordered_json(nullptr) : ordered_json(h->native_command);
        a["dco_max"] = optional_count(h->have_dco, h->dco);
        a["ama_native_max"] = optional_count(h->have_ama, h->ama_native);
        j["ata"] = a;
    }
    if (h->nvme) {
        ordered_json n;
        n["this_nsid"] = h->this_nsid;
        if (h->have_controller) {
            n["tnvmcap"] = h->controller.tnvmcap;
            n["unvmcap"] = h->controller.unvmcap;
            n["oacs"] = h->controller.oacs;
            n["namespace_management"] = h->controller.ns_management;
            n["nn"] = h->controller.nn;
        }
        n["active_list_read"] = h->have_active;
        n["allocated_list_read"] = h->have_allocated;
        ordered_json list = ordered_json::array();
        for (const nvme_namespace_facts &ns : h->namespaces) {
            ordered_json o = {{"nsid", ns.nsid},   {"active", ns.active},
                              {"allocated", ns.allocated}, {"this_node", ns.this_node},
                              {"read", ns.read}};
            if (ns.read) {
                o["nsze"] = ns.nsze;
                o["ncap"] = ns.ncap;
                o["nuse"] = ns.nuse;
                o["lba_format"] = ns.lba_format;
                o["lba_data_size"] = 1u << ns.lba_shift;
                o["sectors"] = ns.sectors();
            }
            list.push_back(o);
        }
        n["namespaces"] = list;
        j["nvme"] = n;
    }
    ordered_json pieces = ordered_json::array();
    for (const hidden_piece &p : h->pieces) {
        ordered_json o = {{"kind", p.kind}, {"sectors", p.sectors}};
        o["first_lba"] = p.first != 0 ? ordered_json(p.first) : ordered_json(nullptr);
        pieces.push_back(o);
    }
    j["hidden"] = pieces;
    ordered_json commands = ordered_json::array();
    for (const hidden_command_record &c : h->commands)
        commands.push_back({{"command", c.name}, {"ok", c.ok}, {"error", c.ok ? ordered_json(nullptr) : ordered_json(c.error)}});
    j["commands"] = commands;
    return j;
}
