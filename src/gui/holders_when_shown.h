#pragma once

#include <optional>
#include <tuple>

namespace skyloupe {

// The holders a settings window edits, as they were when the window was shown. The window's
// controls change the holders at once, so that a change shows while the window is open; Cancel,
// Escape and the close button put them back (putBack), and Save keeps what the window changed.
template <typename... Holder> class HoldersWhenShown final {
public:
    explicit HoldersWhenShown(Holder&... holders) : m_holders(holders...) {}

    void take() { m_values.emplace(m_holders); }
    void putBack() {
        if (m_values) {
            m_holders = *m_values;
            m_values.reset();
        }
    }
    void keep() { m_values.reset(); }
    // Changes the values put back, while the window is shown: for a holder that changed from outside
    // the window meanwhile.
    template <typename Change> void amend(Change change) {
        if (m_values) {
            std::apply(change, *m_values);
        }
    }

private:
    std::tuple<Holder&...> m_holders;
    std::optional<std::tuple<Holder...>> m_values;
};

} // namespace skyloupe
