/*
 * Editable data-view cell renderers that hold their cell's text in m_text. The base class measures
 * and draws that text and edits it in a text field. The integer and byte renderers convert between
 * the model's string value and that text in SetValue and GetValue.
 */
#include "gui/widgets/renderers.h"

#include <fmt/format.h>
#include <wx/dc.h>
#include <wx/textctrl.h>

#include <cctype>

#include "engine/command.h"

namespace corvel::gui {

std::optional<std::string> integer_cell_text(std::string_view text) {
  try {
    // Any exception from the integer parser rejects the text; success gives its decimal form.
    return std::to_string(parse_whole_number(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string bytes_cell_text(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{:02x}", b);
  }
  return out;
}

std::optional<std::string> bytes_from_cell_text(std::string_view text) {
  std::string out;
  size_t i = 0;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // A digit without a partner, as at the end of "0a f", rejects the text. Blanks may fall only
    // between pairs, so "0a f f" fails too.
    if (i + 1 >= text.size()) return std::nullopt;
    int hi = hex(text[i]), lo = hex(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

DataViewTextCellRenderer::DataViewTextCellRenderer(const wxString& variant_type)
    : wxDataViewCustomRenderer(variant_type, wxDATAVIEW_CELL_EDITABLE) {
  EnableEllipsize(wxELLIPSIZE_END);
}

wxSize DataViewTextCellRenderer::GetSize() const {
  wxSize extent = GetTextExtent(wxString::FromUTF8(m_text));
  // Adds two pixels of padding to the text's extent.
  return {extent.x + 2, extent.y + 2};
}

bool DataViewTextCellRenderer::Render(wxRect cell, wxDC* dc, int state) {
  RenderText(wxString::FromUTF8(m_text), 0, cell, dc, state);
  return true;
}

wxWindow* DataViewTextCellRenderer::CreateEditorCtrl(wxWindow* parent, wxRect rect, const wxVariant&) {
  // The editor starts from the displayed text (decimal, or hex pairs), not from the variant passed
  // in.
  auto* editor = new wxTextCtrl(parent, wxID_ANY, wxString::FromUTF8(m_text), rect.GetTopLeft(), rect.GetSize(),
                                wxTE_PROCESS_ENTER);
  editor->SetInsertionPointEnd();
  editor->SelectAll();
  return editor;
}

bool DataViewTextCellRenderer::GetValueFromEditorCtrl(wxWindow* editor, wxVariant& value) {
  auto* text = static_cast<wxTextCtrl*>(editor);
  // The raw edited text goes back to the model; SetValue normalises it when the cell is shown
  // again.
  value = text->GetValue();
  return true;
}

bool DataViewIntRenderer::SetValue(const wxVariant& value) {
  auto text = integer_cell_text(value.GetString().utf8_string());
  // Rejected text leaves the previous text in place.
  if (!text) return false;
  m_text = *text;
  m_value = std::stoll(*text);
  return true;
}

bool DataViewIntRenderer::GetValue(wxVariant& value) const {
  value = wxString::FromUTF8(m_text);
  return true;
}

bool DataViewBytesRenderer::SetValue(const wxVariant& value) {
  // The 8-bit conversion maps each character to one byte, so From8BitData in GetValue gives back
  // the same bytes.
  wxScopedCharBuffer raw = value.GetString().To8BitData();
  m_bytes.assign(raw.data(), raw.length());
  m_text = bytes_cell_text(m_bytes);
  return true;
}

bool DataViewBytesRenderer::GetValue(wxVariant& value) const {
  value = wxString::From8BitData(m_bytes.data(), m_bytes.size());
  return true;
}

bool DataViewBytesRenderer::GetValueFromEditorCtrl(wxWindow* editor, wxVariant& value) {
  auto bytes = bytes_from_cell_text(static_cast<wxTextCtrl*>(editor)->GetValue().utf8_string());
  if (!bytes) return false;
  value = wxString::From8BitData(bytes->data(), bytes->size());
  return true;
}

}  // namespace corvel::gui
