#pragma once

#include "common/WidgetLookup.h"
#include "settings/SettingsDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

// The settings window's web interface page, its widgets found as a person
// finds them; the labels below the form by their place in the page's column.
struct WebPage {
    static QString title() { return QStringLiteral("Веб-интерфейс"); }

    explicit WebPage(SettingsDialog *dialog)
    {
        auto *tabs = dialog->findChild<QTabWidget *>();
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == title())
                tab = tabs->widget(i);
        }
        if (!tab)
            qFatal("no web tab");
        auto *scroll = qobject_cast<QScrollArea *>(tab);
        page = scroll ? scroll->widget() : tab;
        enabled = buttonWithText<QCheckBox>(page, QStringLiteral("Включить веб-интерфейс"));
        https = buttonWithText<QCheckBox>(
            page, QStringLiteral("HTTPS — шифровать соединение (рекомендуется)"));
        port = formField<QSpinBox>(page, QStringLiteral("Порт:"));
        pfx = formField<QLineEdit>(page, QStringLiteral("Свой сертификат:"));
        password = formField<QLineEdit>(page, QStringLiteral("Пароль PFX:"));
        choose = buttonWithTip(page, QStringLiteral("Выбрать файл сертификата (.pfx / .p12)"));
        QLayout *column = page->layout();
        const auto labelAt = [column](int index) {
            return qobject_cast<QLabel *>(column->itemAt(index)->widget());
        };
        // Introduction, form, certificate, state, addresses, closing hint.
        certInfo = labelAt(2);
        status = labelAt(3);
        hint = labelAt(4);
        if (!enabled || !https || !port || !pfx || !password || !choose || !certInfo || !status ||
            !hint)
            qFatal("the web page lacks a widget");
    }

    QWidget *tab = nullptr;  // what the tab shows
    QWidget *page = nullptr; // the column of the page's widgets
    QCheckBox *enabled = nullptr;
    QCheckBox *https = nullptr;
    QSpinBox *port = nullptr;
    QLineEdit *pfx = nullptr;
    QLineEdit *password = nullptr;
    QToolButton *choose = nullptr;
    QLabel *certInfo = nullptr;
    QLabel *status = nullptr;
    QLabel *hint = nullptr;
};
