// The one table of texts the cashier reads, grouped by screen. Components and rules take
// texts from here by key; placeholders in braces are filled with `fill`.

export const messages = {
  sidebar: {
    appTitle: 'Orvani Counter',
    workspace: 'Workspace',
    offlineHint: 'Back office needs internet',
    myAccount: 'My account',
    logOut: 'Log out',
    // Signing out ends the sign-in on the server; offline it cannot, so nothing changes.
    logOutOffline:
      "Can't log out while offline: the server has to end this sign-in. Connect to the internet and log out again. {n} bill(s) wait here to upload; they are kept.",
    logOutFailed:
      "Couldn't log out: the server did not answer. Try again in a moment. {n} bill(s) wait here to upload; they are kept.",
    counter: 'Counter',
    dashboard: 'Dashboard',
    inventory: 'Inventory',
    expiry: 'Expiry',
    parties: 'Parties',
    reminders: 'Reminders',
    expenses: 'Expenses',
    daybook: 'Day Book',
    staff: 'Staff',
    reports: 'Reports',
    audit: 'Audit log',
    settings: 'Settings',
    billing: 'Billing',
    navigation: 'Sections',
    shift: 'Shift',
  },
  login: {
    heading: 'Sign in to your shop',
    email: 'Email or phone number',
    password: 'Password',
    submit: 'Sign in',
    signingIn: 'Signing in…',
    needsInternet: 'Connect to the internet for the first sign-in on this device.',
    notConfigured: 'This build is missing its server configuration.',
    failed: 'Sign-in failed. Check your email or phone number and password.',
    rateLimited: 'Too many sign-in attempts. Try again in a few minutes.',
    networkFailed: 'Could not reach Orvani. Check the internet connection and try again.',
    noShop: 'This account is no longer part of a shop. Ask the shop owner to add you again.',
    demoSignIn: 'Demo sign-in:',
  },
  counter: {
    title: 'Counter',
    autoPrint: 'Print automatically',
    webOpening: 'Opening the Counter…',
    webOffline: 'Billing for this shop needs internet. Connect to the internet and the Counter opens here.',
    searchPlaceholder: 'Search by name, salt, or scan barcode…',
    scanMissing: 'No product with barcode {code}',
    hintSearch: 'search',
    hintSave: 'save',
    hintReceived: 'received',
    hintDiscount: 'discount',
    hintReprint: 'reprint',
    hintClear: 'clear bill',
    clearConfirm: 'Clear the bill of {n} item(s)?',
    clearYes: 'Clear bill',
    clearNo: 'Keep',
    savedStrip: 'Saved {bill} · Change {change}',
    savedStripNoChange: 'Saved {bill} · {total}',
    lastSaved: 'Last saved: {bill}, {time}, {total}',
    reprint: 'Reprint last receipt',
    scanSound: 'Sound for unknown barcodes',
    qtyTooLarge: 'Too many: at most {max} on one line.',
    discountNegative: 'A discount cannot be negative.',
    discountConfirm: 'This discount is {share} of the subtotal. Check it, then confirm.',
    discountConfirmButton: 'Confirm discount',
    // The shop's share of the subtotal beyond which a discount is confirmed.
    discountShareLabel: 'Confirm discounts above (% of subtotal)',
    discountShareBad: 'Enter a whole percent from 1 to 100.',
    discountShareOwnerOnly: 'Only the owner or a manager can change this.',
    dropdownProducts: 'Products',
    dropdownNav: 'navigate',
    dropdownAdd: 'add',
    inStock: 'in stock',
    outOfStock: 'Out of stock',
    emptyCart: 'Cart is empty',
    emptyCartHint: 'or click the search bar above',
    productCol: 'Product',
    priceCol: 'Price',
    qtyCol: 'Qty',
    totalCol: 'Total',
    clearCart: 'Clear cart',
    qtyAria: 'Quantity',
    stockCap: 'Only {n} in stock',
    subtotal: 'Subtotal',
    discount: 'Discount ({currency})',
    amountDue: 'Amount Due',
    payment: 'Payment method',
    methods: {
      cash: 'Cash',
      card: 'Card',
      jazzcash: 'JazzCash',
      easypaisa: 'Easypaisa',
      udhaar: 'Credit',
    },
    received: 'Amount received',
    shortBy: 'Short by',
    shortHelp:
      "Take {amount} more. Credit puts the whole bill on the customer's account and records nothing paid now.",
    change: 'Change',
    // A money field holding more than the counter takes; the sale waits until it is mended.
    amountTooLarge: 'Too large: enter at most {max}.',
    customerName: 'Customer name (optional)',
    customerNamePlaceholder: 'e.g. Ahmed Ali',
    addRemark: '+ Add remark',
    remark: 'Remark',
    remarkPlaceholder: 'e.g. Prescribed by Dr. Khan',
    customer: 'Customer',
    customerPlaceholder: 'Search customer by name or phone…',
    customerOwes: 'Owes {amount}',
    customerLimit: 'limit {amount}',
    customerNoLimit: 'no limit',
    noCustomerFound: 'No customer found. Add them in the Parties screen first.',
    customerSearchFailed: 'Customer search failed: {error}',
    udhaarNote: "Recorded as credit on this customer's account.",
    remove: 'Remove',
    charge: 'Receive & save receipt',
    savingBill: 'Saving…',
    viewerBlocked: 'Viewers cannot create bills.',
    udhaarNeedsParty: 'Select a customer for this credit sale.',
    udhaarLimitReached:
      'Credit limit reached: customer already owes {owed} of their {limit} limit — this bill adds {bill} more. Collect payment now, or the owner can raise the limit in Parties.',
    // Its lines changed under it while it was written (nothing else writes them); the sale
    // is not recorded and may be saved again.
    billNotRecorded: 'The bill was not saved: its lines changed while it was being written. Please try again.',
    // The store could not take the bill; SQLite's own words mean nothing at the counter.
    // Nothing of the sale is recorded and the cart stays for another try.
    notSavedDiskFull:
      "The bill was NOT saved: this computer's disk is full. Free some space on it (or ask for help), then save again. The cart is kept.",
    notSavedReadOnly:
      "The bill was NOT saved: this computer's disk is not taking changes (it is read-only). Restart the computer or ask for help, then save again. The cart is kept.",
    notSavedDiskError:
      'The bill was NOT saved: this computer could not write to its disk. Save again; if it keeps failing, restart the computer or ask for help. The cart is kept.',
    notSavedStoreUnopened:
      "The bill was NOT saved: the counter's records on this computer could not be opened, and nothing in them was changed. Close the counter and open it again; if this message comes back, do not bill on this computer and call Orvani support with this detail: {error}",
    syncFailed: 'Sync failed',
    // Why the last sync pass failed, in the shop's words; the bills are safe either way.
    syncUnreachable: "Can't reach the server — bills are saved here and upload later ({n} waiting)",
    syncSignedOut: 'Sign in again to upload — bills are saved here ({n} waiting)',
    syncServerError: 'The server could not take the upload just now — bills are saved here and upload later ({n} waiting)',
    billsSynced: '{n} bill(s) uploaded',
    offline: 'Offline',
    offlinePending: 'Offline · {n} to sync',
    syncingN: 'Syncing {n}…',
    pendingN: '{n} to sync',
    syncNow: 'Sync now',
    syncing: 'Syncing…',
    // The first pull of a table; {n} is the rows stored so far.
    firstSyncProgress: "Getting the shop's {table}: {n} so far…",
    pulledTables: { products: 'products', batches: 'stock batches', parties: 'customers and suppliers', tax_rules: 'tax rules' },
    rejectedHeading: 'Bills needing review',
    billsRejected: '{n} bill(s) need review',
    rejectedHint:
      'These bills did not upload. They are kept here, not lost. Fix the cause in the back office, then tap Try again.',
    tryAgain: 'Try again',
    parkReasons: {
      price:
        'The price of {item} was changed online after this sale. Set the old price back, tap Try again, then change it.',
      damaged: 'A line total does not match its price. Contact support.',
      itemGone: 'An item or batch on this bill was deleted online.',
      customerGone: 'The customer on this bill was deleted online.',
      role: "This staff role isn't allowed to make this bill (Counter or discount permission). Ask the owner to allow it, then tap Try again.",
      viewer: 'This login can only view, not bill.',
      notMember: 'This login is no longer part of the shop.',
      shortCash: 'Cash was less than the total and no customer was chosen.',
      tooLong: 'The customer name or remark is too long.',
      noItems: 'The bill has no valid items.',
      clock: "The bill's date is too far from today's date. Check this computer's date and time, then contact support.",
      other: 'The server would not take it after several tries.',
    },
  },
  held: {
    hintHold: 'hold',
    hintHeld: 'held bills',
    labelPrompt: 'Hold this bill — name or phone (optional)',
    labelPlaceholder: 'Customer name or phone',
    holdConfirm: 'Hold',
    cancel: 'Cancel',
    listTitle: 'Held bills',
    listEmpty: 'No bills on hold.',
    listHint: '↑ ↓ to choose, Enter to bring back, Esc to close',
    noLabel: 'No name',
    lines: '{n} lines',
    oneLine: '1 line',
    heldAgo: '{age} ago',
    old: 'Held over {limit}',
    held: 'Bill held: {label}. Press F11 to bring it back.',
    limitReached: 'Already {n} bills on hold. Bring one back or clear it before holding another.',
    noShop: 'This counter has not loaded its shop yet; bills cannot be held.',
    cartInHand: 'Finish, hold or clear the bill in hand before bringing back a held one.',
    holdFailed: 'The bill could not be held: {error}',
    recallFailed: 'The held bill could not be brought back: {error}',
    recalled: 'Held bill brought back. Check the marked lines before saving.',
    recalledClean: 'Held bill brought back.',
    gone: '{name} is no longer sold here and was left out.',
    noStock: '{name} is out of stock and was left out.',
    priceChanged: 'Price changed: was {was}',
    batchExpired: 'Batch {batch} expired since; taken from the next batch',
    batchSoldOut: 'Batch {batch} sold out since; taken from the next batch',
    batchGone: 'Batch {batch} withdrawn since; taken from the next batch',
    stockShort: 'Only {n} in stock (held {held})',
    maxAgeSetting: 'Flag held bills after',
  },
  shift: {
    title: 'Shift',
    sinceOpened: 'Since the shift opened at {time}',
    sinceDay: 'Since the start of the day (no shift open)',
    bills: 'Bills',
    takings: 'Takings',
    discounts: 'Discounts given',
    credit: 'Credit given (udhaar)',
    openingFloat: 'Opening float',
    cashTaken: 'Cash taken',
    changeGiven: 'Change given',
    cashExpected: 'Cash expected in drawer',
    waiting: 'Bills waiting to upload',
    parked: 'Bills parked for review',
    openShift: 'Open shift',
    closeShift: 'Close shift',
    floatLabel: 'Opening float',
    countedLabel: 'Counted cash',
    difference: 'Difference',
    counted: 'Counted cash',
    printSlip: 'Print slip',
    closedAt: 'Shift closed at {time}',
    opened: 'Shift opened.',
    closed: 'Shift closed.',
    alreadyOpen: 'A shift is already open.',
    noneOpen: 'No shift is open.',
    failed: 'The shift figures could not be read: {error}',
    slipTitle: 'SHIFT SUMMARY',
    bankTransfer: 'Bank transfer',
    creditMethod: 'Credit',
    total: 'Total received',
    cashier: 'Cashier',
    from: 'From',
    to: 'To',
  },
  update: {
    ready: 'Update ready',
    version: ' (v{version})',
    restartToApply: ' — restart to apply.',
    restartNow: 'Restart now',
  },
  root: {
    // Shown when this build of the host cannot open back-office sections at all.
    backOfficeMissing:
      'The back office cannot open in this version of the counter yet. Open it in a web browser; billing here works as usual.',
    clearSearch: 'Clear search',
    loading: 'Loading the counter…',
  },
} as const;

export type Messages = typeof messages;
export type CounterMessageKey = keyof Messages['counter'];
export type ParkReasonKey = keyof Messages['counter']['parkReasons'];
export type MethodLabelKey = keyof Messages['counter']['methods'];
export type SidebarMessageKey = keyof Messages['sidebar'];
export type RootMessageKey = keyof Messages['root'];
export type UpdateMessageKey = keyof Messages['update'];
export type LoginMessageKey = keyof Messages['login'];
/** The sign-in texts by key; tests may hand the screen their own strings. */
export type LoginMessages = { readonly [K in LoginMessageKey]: string };

/**
 * Replaces each {name} whose name is given with the value as plain text. One pass, so a
 * value that itself contains braces is never expanded again; unknown names stay as written.
 */
export function fill(text: string, values: Readonly<Record<string, string | number>>): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}
