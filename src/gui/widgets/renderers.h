#pragma once
// Cell renderers for data-view tables: an integer (typed with any base prefix, shown in decimal)
// and a byte string (shown as lowercase hex pairs separated by blanks). Both draw left-aligned with
// an end ellipsis and edit in a one-line text field holding the value's text, all selected.
#include <wx/dataview.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvel::gui {

// "0x0A" -> "10"; nothing when the text is not an integer literal.
std::optional<std::string> integer_cell_text(std::string_view text);
// Bytes as "0a ff 10".
std::string bytes_cell_text(std::string_view bytes);
// "0a ff10" -> the bytes; nothing when the text is not hex pairs (blanks between pairs allowed).
std::optional<std::string> bytes_from_cell_text(std::string_view text);

class DataViewTextCellRenderer : public wxDataViewCustomRenderer {
public:
  explicit DataViewTextCellRenderer(const wxString& variant_type);
  wxSize GetSize() const override;
  bool Render(wxRect cell, wxDC* dc, int state) override;
  bool ActivateCell(const wxRect&, wxDataViewModel*, const wxDataViewItem&, unsigned int, const wxMouseEvent*) override {
    return false;
  }
  bool HasEditorCtrl() const override { return true; }
  wxWindow* CreateEditorCtrl(wxWindow* parent, wxRect rect, const wxVariant& value) override;
  bool GetValueFromEditorCtrl(wxWindow* editor, wxVariant& value) override;

  const std::string& text() const { return m_text; }

protected:
  std::string m_text;
};

class DataViewIntRenderer final : public DataViewTextCellRenderer {
public:
  DataViewIntRenderer() : DataViewTextCellRenderer("string") {}
  bool SetValue(const wxVariant& value) override;
  bool GetValue(wxVariant& value) const override;

private:
  long long m_value = 0;
};

class DataViewBytesRenderer final : public DataViewTextCellRenderer {
public:
  DataViewBytesRenderer() : DataViewTextCellRenderer("string") {}
  bool SetValue(const wxVariant& value) override;
  bool GetValue(wxVariant& value) const override;
  bool GetValueFromEditorCtrl(wxWindow* editor, wxVariant& value) override;

private:
  std::string m_bytes;
};

}  // namespace corvel::gui
