// The bill upload queue and the review of parked bills.
export {
  BUSY_WAIT_FIRST_MS,
  BUSY_WAIT_MAX_MS,
  MAX_PUSH_ATTEMPTS,
  REPORT_TIMEOUT_MS,
  SERVER_REFUSAL_CODES,
  UPLOAD_TIMEOUT_MS,
  UploadBackoff,
  buildIngestArgs,
  classifyPushError,
  hostAppVersion,
  pushPendingBills,
  reportParkedBills,
  type IngestArgs,
  type IngestLine,
  type OutboxBill,
  type OutboxDeps,
  type OutboxLine,
  type ParkedBillReport,
  type PushErrorKind,
  type PushResult,
} from './queue';
export { parkReason, type ParkReason, type ParkReasonKey } from './parkReason';
export { getRejectedBills, retryParkedBill, type RejectedBill } from './review';
