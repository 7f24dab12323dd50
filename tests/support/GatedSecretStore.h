#pragma once

#include "core/SecretStore.h"

#include <QHash>
#include <QSet>
#include <QThread>

#include <condition_variable>
#include <mutex>

// A secret store that may block, as the desktop's keyring does while it waits for an unlock
// prompt: every call waits until the test opens the gate. It records on which thread it was
// called, so a test can tell that the thread drawing the program never waited on it.
class GatedSecretStore final : public SecretStore
{
public:
    explicit GatedSecretStore(QHash<QString, QString> entries = {}, bool open = false)
        : m_entries(std::move(entries))
        , m_open(open)
    {
    }

    bool mayBlock() const override { return true; }

    std::optional<QString> read(const QString &account) override
    {
        std::unique_lock lock(m_mutex);
        waitForGate(lock);
        const auto it = m_entries.constFind(account);
        if (it == m_entries.constEnd())
            return std::nullopt;
        return *it;
    }

    bool write(const QString &account, const QString &secret) override
    {
        std::unique_lock lock(m_mutex);
        waitForGate(lock);
        m_entries.insert(account, secret);
        return true;
    }

    bool remove(const QString &account) override
    {
        std::unique_lock lock(m_mutex);
        waitForGate(lock);
        m_entries.remove(account);
        return true;
    }

    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

    QHash<QString, QString> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    // Calls made so far, and whether any of them ran on `thread`.
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool calledOn(const QThread *thread) const
    {
        std::lock_guard lock(m_mutex);
        return m_threads.contains(thread);
    }

private:
    void waitForGate(std::unique_lock<std::mutex> &lock)
    {
        ++m_calls;
        m_threads.insert(QThread::currentThread());
        m_changed.wait(lock, [this] { return m_open; });
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QHash<QString, QString> m_entries;
    QSet<const QThread *> m_threads;
    int m_calls = 0;
    bool m_open;
};
