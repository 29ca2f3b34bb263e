// The standard push-button look: four kinds and four sizes. KButton.qml draws with it.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class KButtonStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum Kind { Primary, Secondary, Destructive, Link };
    Q_ENUM(Kind)
    enum Size { Small, Regular, Pill, Large };
    Q_ENUM(Size)

    using QObject::QObject;

    // On-screen metrics. A link has no padding and no fixed height (height answers 0).
    Q_INVOKABLE static QFont font(Size size);
    Q_INVOKABLE static double horizontalPadding(Kind kind, Size size);
    Q_INVOKABLE static double height(Kind kind, Size size);
    Q_INVOKABLE static double cornerRadius(Size size);

    Q_INVOKABLE static QColor labelColor(Kind kind, bool enabled);
    Q_INVOKABLE static QColor faceColor(Kind kind, bool enabled, bool hovering);
    // Only an enabled primary button lifts off the page.
    Q_INVOKABLE static QColor shadowColor(Kind kind, bool enabled);
    Q_INVOKABLE static double shadowRadius() { return 0.5; }
    Q_INVOKABLE static double shadowOffsetY() { return 0.5; }
    Q_INVOKABLE static double pressedOpacity() { return 0.8; }
};

// The five looks of a catalogue card.
namespace BentoStyle {
Q_NAMESPACE
QML_ELEMENT
enum Style { Connected, Available, Custom, Planned, Expired };
Q_ENUM_NS(Style)
} // namespace BentoStyle
