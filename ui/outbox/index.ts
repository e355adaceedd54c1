// The bill upload queue and the review of parked bills.
export {
  MAX_PUSH_ATTEMPTS,
  REPORT_TIMEOUT_MS,
  SERVER_REFUSAL_CODES,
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
