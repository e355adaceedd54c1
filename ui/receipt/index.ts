export * from './receiptModel';
export { ReceiptView, RECEIPT_ROOT_ID, type ReceiptViewProps } from './ReceiptView';
