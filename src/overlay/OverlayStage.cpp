/*
 * Turns writes to the overlay's state into change signals, through one helper that ignores values
 * equal to the stored one. apply() overwrites the five fields a stage message carries and clear()
 * resets the same five; neither touches the status, bundle version or connectors flag.
 */
#include "overlay/OverlayStage.h"

namespace {

// Sets a field and tells its observers, only when the value changes.
template <typename T, typename Signal>
void update(OverlayStage *stage, T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit(stage->*changed)();
}

} // namespace

void OverlayStage::setStatus(const Status &status)
{
    update(this, m_status, status, &OverlayStage::statusChanged);
}

void OverlayStage::setBundleVersion(const std::optional<QString> &version)
{
    update(this, m_bundleVersion, version, &OverlayStage::bundleVersionChanged);
}

void OverlayStage::setPageTakesConnectors(bool takes)
{
    update(this, m_pageTakesConnectors, takes, &OverlayStage::pageTakesConnectorsChanged);
}

void OverlayStage::apply(const PageMessages::Stage &stage)
{
    // The fields change one after another: a slot run directly by cardsChanged still reads the
    // previous focus, aside, panel and scale.
    update(this, m_cards, stage.cards, &OverlayStage::cardsChanged);
    update(this, m_focus, stage.focus, &OverlayStage::focusChanged);
    update(this, m_aside, stage.aside, &OverlayStage::asideChanged);
    update(this, m_panel, stage.panel, &OverlayStage::panelChanged);
    update(this, m_panelScale, stage.scale, &OverlayStage::panelScaleChanged);
}

void OverlayStage::clear()
{
    update(this, m_cards, QList<OverlayCard>(), &OverlayStage::cardsChanged);
    // The empty optional is spelled out because T is deduced from both field and value, so
    // std::nullopt would not compile.
    update(this, m_focus, std::optional<QString>(), &OverlayStage::focusChanged);
    update(this, m_aside, std::optional<QString>(), &OverlayStage::asideChanged);
    update(this, m_panel, std::optional<QRectF>(), &OverlayStage::panelChanged);
    update(this, m_panelScale, 1.0, &OverlayStage::panelScaleChanged);
}

#include "moc_OverlayStage.cpp"
