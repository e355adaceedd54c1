export * from './receiptModel';
export { ReceiptView, RECEIPT_ROOT_ID, heightInMm, type ReceiptViewProps } from './ReceiptView';
