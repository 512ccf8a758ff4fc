/*
 * Holds the fixed list of command names and turns a name into its position in that list.
 * CommandRegistry::add uses the position as the index of the handler's slot, so the list decides
 * which commands can be registered. A position is only meaningful within one build: inserting a
 * name shifts those behind it. The array's length comes from kCommandCount, which has to change
 * together with the list, since too many names do not compile and too few leave empty names at the
 * end.
 */
#include "commands/command_table.hpp"

#include <array>

namespace zazuv::commands {

namespace {

// Every command of the program, in the order the dispatcher compares them.
constexpr std::array<std::string_view, kCommandCount> kCommandNames = {
    "project_create", "project_open", "project_close", "project_flush",
    "recent_projects", "app_capabilities", "project_startup", "project_startup_done",
    "guide_open", "binder_tree", "node_create", "node_move",
    "node_rename", "node_rename_file", "node_trash", "node_restore",
    "doc_read", "doc_write", "doc_set_meta", "recovery_save",
    "targets_set", "session_status", "collections_list", "collection_save",
    "collection_delete", "collection_eval", "collection_preview", "fields_set",
    "history_status", "history_list", "history_changes", "history_checkpoint",
    "history_snapshot", "history_compare", "history_restore", "stats_series",
    "regex_check", "search", "replace_preview", "replace_apply",
    "conflicts_list", "conflict_read", "conflict_resolve", "conflicts_open",
    "conflict_compare", "conflict_acknowledge", "conflict_choose", "conflict_discard",
    "fonts_list", "codex_list", "codex_create", "codex_kind_create",
    "codex_kind_set", "codex_kind_delete", "codex_set", "codex_from_name",
    "codex_patterns", "mentions", "templates_list", "template_save",
    "names_info", "names_generate", "names_shortlist", "names_shortlist_set",
    "names_shortlist_toggle", "compile_config", "compile_config_set", "compile",
    "compile_reveal", "assets_list", "asset_add", "asset_import",
    "trash_delete", "trash_empty", "import_project", "themes_list",
    "theme_import", "theme_remove", "window_vibrancy_set", "revision_status",
    "revision_start", "revision_end", "revision_marks", "revision_compare",
    "research_list", "research_import", "research_add", "research_note_create",
    "research_remove", "research_open", "research_reveal", "web_clip",
    "web_clip_cancel", "web_clip_text", "pointer_show", "plotlines_set",
    "plot_set", "book_set", "timeline_snapshot", "timeline_compose",
    "timeline_parse", "timeline_format", "timeline_presets", "timeline_calendar_set",
    "timeline_event_create", "timeline_event_update", "timeline_event_delete", "timeline_event_restore",
    "timeline_scene_set", "timeline_codex_set", "family_suggest", "family_create",
    "codex_family_link", "codex_family_unlink", "board_list", "board_read",
    "board_create", "board_save", "board_rename", "board_delete",
    "update_status", "update_settings_set", "update_check", "update_install",
    "update_take_restart", "report_details", "report_send", "packs_status",
    "pack_download", "pack_cancel", "pack_import", "pack_remove",
    "pack_wasm_bytes", "pack_grammar_json", "pack_dict_add", "pack_dict_remove",
    "pack_rule_ignore", "pack_rule_restore", "thesaurus_lookup", "ai_overview",
    "ai_settings_set", "ai_key_set", "ai_key_clear", "ai_signin",
    "ai_signin_cancel", "ai_signout", "ai_models", "ai_openrouter_hosts",
    "ai_test", "ai_consent", "ai_consent_grant", "ai_consent_revoke",
    "ai_memory_status", "ai_memory_estimate", "ai_memory_build", "ai_memory_cancel",
    "ai_memory_read", "ai_memory_clear", "ai_mcp_info", "ai_task_estimate",
    "ai_task_run", "ai_task_cancel", "ai_place", "ai_resolve",
    "ai_commit", "ai_unmark", "ai_codex_candidates", "ai_codex_dismiss",
};

}  // namespace

// The span points into an array that lives as long as the program, so callers may keep it; nothing
// is copied.
std::span<const std::string_view> command_names() { return kCommandNames; }

// Compares the name with each entry from the front and stops at the first match: "project_create"
// gives 0, "recent_projects" gives 4 and "binder_tree" gives 9. The match is exact, including
// case. If a name stood in the list twice, only the first position would ever be returned, and the
// second slot would stay without a handler.
std::optional<std::size_t> command_index(std::string_view name) {
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    if (kCommandNames[i] == name) return i;
  }
  // An unknown name is an ordinary result, not an error: `add` tests for it before it uses the
  // index.
  return std::nullopt;
}

}  // namespace zazuv::commands
