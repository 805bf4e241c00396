// DURedEzo_ServerCommDriverTsFile.cpp
// sendTsFile: one file message out, then a bounded wait for the service's 12-byte
// acknowledgement, which must repeat the message's version, kind and capture time. The
// wait belongs to the connection the message was written on: it ends when that connection
// ends, and a failure closes that connection only.
#include "DURedEzo_ServerCommDriver.h"

#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriverSession.h"

namespace DURedEzo_RazirOvEVud {

void VantrelServerCommDriver::OnConnectionEnded()
{
    // Under the mutex: the waiting sender tests the connection's end under it, so the
    // wake cannot fall between its test and its wait.
    std::lock_guard<std::mutex> v_lock(mv_send_ts_mutex);
    send_ts_cv.notify_all();
}

int VantrelServerCommDriver::sendTsFile(const uint8_t* cp_message, size_t v_size, uint32_t v_timeout_sec)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::sendTsFile()");
    std::shared_ptr<WsSession> p_session = GetSession();
    if (!p_session || p_session->GetState() != ConnConnected) {
        DUREDEZO_LOG(LOG_LV_WARNG, "websocket is not connected.");
        DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::sendTsFile()");
        return SendFileNG;
    }
    if (cp_message == nullptr || v_size < WS_FILE_HEADER_SIZE) {
        DUREDEZO_LOG(LOG_LV_ERROR, "The file message is not whole (%llu bytes). It is not sent.",
                     static_cast<unsigned long long>(v_size));
        DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::sendTsFile()");
        return SendFileNG;
    }
    int v_result = SendFileNG;
    {
        std::lock_guard<std::mutex> v_lock(mv_send_ts_mutex);
        mv_ack_header.fill(0);
    }
    WsSession::WriteOutcome v_written;  // the connection the message went out on
    if (p_session->do_write(cp_message, v_size, &v_written) != WriteOK || !v_written.mp_conn) {
        // do_write has closed the connection the file failed on, when there was one to close.
        v_written.LogFailure();
        DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::sendTsFile()");
        return SendFileNG;
    }
    const std::shared_ptr<WsSession::Connection>& p_conn = v_written.mp_conn;
    {
        std::unique_lock<std::mutex> v_lock(mv_send_ts_mutex);
        DUREDEZO_LOG(LOG_LV_DEBUG, "wait for response.");
        // An acknowledgement stored before the wait began counts (byte 1 is no longer zero).
        // One that came just before its connection ended counts too: the I/O thread stores
        // it before it reads the end.
        const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(v_timeout_sec);
        send_ts_cv.wait_until(v_lock, v_deadline, [this, &p_conn] { return mv_ack_header[1] != 0 || p_conn->HasEnded(); });
        if (mv_ack_header[1] == 0 && p_conn->HasEnded()) {
            // The answer cannot come any more: the file counts as not acknowledged now,
            // and there is nothing to close (a newer connection may be up already).
            DUREDEZO_LOG(LOG_LV_ERROR, "The connection ended before the response arrived.");
            DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::sendTsFile()");
            return SendFileNG;
        }
        if (mv_ack_header[1] == 0) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Timeout");
            v_result = SendFileTimeout;
        } else {
            DUREDEZO_LOG(LOG_LV_DEBUG, "recieved response.");
            const int v_mismatch = MatchFileAck(mv_ack_header, cp_message, v_size);
            if (v_mismatch < 0) {
                DUREDEZO_LOG(LOG_LV_DEBUG, "Check OK !");
                v_lock.unlock();
                setConnStateChanged(ConnConnected);
                setLastUploadConn(SystemTime());
                DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::sendTsFile()");
                return SendFileOK;
            }
            if (v_mismatch < 4) {
                DUREDEZO_LOG(LOG_LV_ERROR, "Invalid header info of Received Message (i=%d)", v_mismatch);
            } else {
                DUREDEZO_LOG(LOG_LV_ERROR, "Invalid captured time of Received Message (i=%d)", v_mismatch);
            }
        }
    }
    // Only the connection the file went out on: a newer one may be up already and has
    // nothing to do with this failure.
    if (p_session->CloseConnection(p_conn)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Once close WebSocket Connection because failed to send data.");
    } else {
        DUREDEZO_LOG(LOG_LV_ERROR, "The file was not acknowledged, and its connection had ended already. Nothing is closed.");
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::sendTsFile()");
    return v_result;
}

} // namespace DURedEzo_RazirOvEVud
